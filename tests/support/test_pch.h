// The headers nearly every test program includes, compiled once for all of
// them (the test framework alone is most of a small test file's compile time).
// Every test file loads all of it, so it holds only what most of them use: no
// test uses the mocking library (a fifth of the header's size), and one that
// does includes <gmock/gmock.h> itself.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>
