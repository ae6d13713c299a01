"""Builds ISDB-T transport streams (tables, captions, audio and video) for the simulated air."""
