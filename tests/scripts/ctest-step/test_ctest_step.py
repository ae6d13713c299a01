"""scripts/ctest-step.py: a test program run whole is counted by its cases."""
import importlib.util
import os
import tempfile
import unittest

SOURCE = os.environ.get("KVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../../.."))
spec = importlib.util.spec_from_file_location("ctest_step", os.path.join(SOURCE, "scripts/ctest-step.py"))
ctest_step = importlib.util.module_from_spec(spec)
spec.loader.exec_module(ctest_step)

REPORT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="3" failures="1" name="AllTests">
  <testsuite name="Demux" tests="3" failures="1">
    <testcase name="Passes" status="run" result="completed" classname="Demux" />
    <testcase name="Fails" status="run" result="completed" classname="Demux">
      <failure message="demux_test.cpp:12&#x0A;Expected equality" type="" />
    </testcase>
    <testcase name="NeedsData" status="run" result="skipped" classname="Demux">
      <skipped message="no sample air" />
    </testcase>
  </testsuite>
</testsuites>
"""

ALL_PASS = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites><testsuite name="Codec">
  <testcase name="One" status="run" result="completed" classname="Codec" />
  <testcase name="Two" status="run" result="completed" classname="Codec" />
</testsuite></testsuites>
"""


class ProgramCases(unittest.TestCase):
    def setUp(self):
        self.build = tempfile.mkdtemp()
        os.makedirs(os.path.join(self.build, "gtest-results"))

    def report(self, program, text):
        with open(os.path.join(self.build, "gtest-results", program + ".xml"), "w") as f:
            f.write(text)

    def test_cases_replace_the_program(self):
        self.report("demux_tests", REPORT)
        got = ctest_step.program_cases(self.build, {"demux_tests": ("failed", "output"),
                                                    "other_test": ("passed", "")})
        self.assertEqual(got["Demux.Passes"][0], "passed")
        self.assertEqual(got["Demux.Fails"][0], "failed")
        self.assertEqual(got["Demux.NeedsData"][0], "skipped")
        self.assertEqual(ctest_step.skip_reason(got["Demux.NeedsData"][1]), "no sample air")
        self.assertNotIn("demux_tests", got)  # its failure is the case's
        self.assertEqual(got["other_test"], ("passed", ""))  # not a GoogleTest program

    def test_a_failure_outside_the_cases_keeps_the_program_failed(self):
        # All cases passed, then the leak check at exit failed the process.
        self.report("codec_tests", ALL_PASS)
        got = ctest_step.program_cases(self.build, {"codec_tests": ("failed", "LeakSanitizer")})
        self.assertEqual(got["codec_tests"], ("failed", "LeakSanitizer"))
        self.assertEqual(got["Codec.One"][0], "passed")

    def test_a_program_without_a_report_counts_once(self):
        # It crashed or ran out of time before writing its report.
        got = ctest_step.program_cases(self.build, {"crash_tests": ("failed", "Segmentation fault")})
        self.assertEqual(got, {"crash_tests": ("failed", "Segmentation fault")})

    def test_reports_of_an_earlier_run_are_cleared(self):
        self.report("codec_tests", ALL_PASS)
        ctest_step.clear_reports(self.build)
        got = ctest_step.program_cases(self.build, {"codec_tests": ("failed", "timeout")})
        self.assertEqual(got, {"codec_tests": ("failed", "timeout")})


if __name__ == "__main__":
    unittest.main()
