// The target that compiles tests/support/test_pch.h once for every test program.
