// Captures what the code under test prints on standard output.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kvo::test {

class StdoutCapture {
 public:
  StdoutCapture() { ::testing::internal::CaptureStdout(); }
  ~StdoutCapture() {
    if (!done_) ::testing::internal::GetCapturedStdout();
  }
  std::string take() {
    done_ = true;
    return ::testing::internal::GetCapturedStdout();
  }

 private:
  bool done_ = false;
};

inline int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace kvo::test
