// Driver bring-up, tuning, lock search and signal monitoring against the
// simulated chip, through the adapter as the tuner component drives it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tuner/sim_fixture.h"
#include "tuner/adapter/orv700_adapter.h"
#include "tuner/channel_plan/channel_plan.h"
#include "tuner/orv700/orv700_api.h"
#include "tuner/orv700/orv700_core.h"
#include "tuner/orv700/orv700_monitor.h"

namespace {

using kvo::test::now_ms;
using kvo::test::put_broadcast;

// The first word holds the general settings and each word after it stands for one device, so the
// count passed to init is the number of devices plus one: three words here, two devices.
constexpr uint32_t kI2cTwoDevices[3] = {0x1121, 0x1112928, 0x1114e51};
constexpr uint32_t kCspiOneDevice[2] = {0x0022, 0x1112928};
constexpr uint32_t kI2cDualBand[2] = {0x0021, 0x1112928};

// Drives the tuner through the adapter and powers it off after each test, including tests that
// have already done so or never brought it up. init() replaces log_ on each call, so a test must
// check the text of one bring-up before starting another.
class Driver : public kvo::test::SimTuner {
 protected:
  void TearDown() override {
    testing::internal::CaptureStdout();
    orv700_power_off();
    testing::internal::GetCapturedStdout();
  }
  // Brings the tuner up quietly; returns the init result and keeps the log.
  int32_t init(const uint32_t* words, int32_t count) {
    testing::internal::CaptureStdout();
    const int32_t rc = orv700_init(count, words);
    log_ = testing::internal::GetCapturedStdout();
    return rc;
  }
  std::string log_;
};

TEST_F(Driver, BringUpReachesReadyOverI2cAndSpi) {
  struct Case {
    const char* name;
    const uint32_t* words;
    int32_t count;
    const char* interface_line;
    int devices;
  } cases[] = {{"i2c", kI2cTwoDevices, 3, "[ORV700] Interface is I2C\n", 2},
               {"cspi", kCspiOneDevice, 2, "[ORV700] Interface is Kvospi\n", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A reset chip holds no downloaded code, so the second interface has to load it itself and
    // cannot pass on what the first one left.
    kvo::platform::demod::reset_chip();
    ASSERT_EQ(init(c.words, c.count), 0) << log_;
    // Points at the driver's live state and not at a snapshot: the same pointer shows the closed
    // state after the power-off below.
    const Orv700ModuleState* st = Orv700ApiModuleState(0);
    EXPECT_EQ(st->entries[0].state, ORV700_STATE_INITIALISED);
    EXPECT_EQ(st->entries[0].device_count, c.devices);
    EXPECT_NE(log_.find(c.interface_line), std::string::npos);
    EXPECT_NE(log_.find("[ORV700][0][0] ChipID 0x33\n"), std::string::npos);
    EXPECT_NE(log_.find("[ORV700] ORV7B Chip is [1XX] version\n"), std::string::npos);
    EXPECT_NE(log_.find("[ORV700] [0][0] CRC Success!\n"), std::string::npos);
    EXPECT_NE(log_.find("[ORV700] Version (1.0.7)\n"), std::string::npos);
    EXPECT_NE(log_.find("[ORV700] RF ID Read OK.[0][0][0x52f00700]\n"), std::string::npos);
    EXPECT_NE(log_.find("[ORV700] Init Success!!!\n"), std::string::npos);
    EXPECT_TRUE(kvo::platform::demod::code_loaded());
    // The image has four section headers of 8 bytes, 32 in all. What remains is the code section,
    // whose last 4 bytes are its check and are not downloaded.
    EXPECT_EQ(kvo::platform::demod::downloaded_size(),
              static_cast<size_t>(ORV700_CODE_IMAGE_SIZE_B - 32 - 4));
    EXPECT_EQ(kvo::platform::pvl_ctrl::board(), 11);
    EXPECT_GE(kvo::platform::pvl_ctrl::reset_count(), 1);
    testing::internal::CaptureStdout();
    orv700_power_off();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Orv700ApiIsOpened(0), 0);
    EXPECT_EQ(st->entries[0].state, ORV700_STATE_CLOSED);
    EXPECT_FALSE(kvo::platform::pvl_ctrl::powered(0));
  }
}

TEST_F(Driver, SecondChipVersionTakesTheSmallImage) {
  kvo::platform::demod::ChipConfig config;
  // The driver reads the version from the chip and picks the image by it. The same setup words
  // loaded the larger-numbered B image for version 1 in the test above and load image A here.
  config.chip_version = 2;
  kvo::platform::demod::reset_chip(config);
  ASSERT_EQ(init(kCspiOneDevice, 2), 0) << log_;
  EXPECT_NE(log_.find("[ORV700] ORV7B Chip is [2AX] version\n"), std::string::npos);
  EXPECT_EQ(kvo::platform::demod::downloaded_size(),
            static_cast<size_t>(ORV700_CODE_IMAGE_SIZE_A - 36));
  EXPECT_NE(log_.find("[ORV700] Version (2.1.3)\n"), std::string::npos);
}

TEST_F(Driver, CorruptedOrMissingImageFailsInitialisation) {
  // Removing a file works on the host, so the device path is translated first. The driver's own
  // message still prints the device path.
  const std::string path = kvo::platform::path(ORV700_CODE_IMAGE_PATH_B);
  std::string image = kvo::test::read_file(ORV700_CODE_IMAGE_PATH_B);
  ASSERT_EQ(image.size(), static_cast<size_t>(ORV700_CODE_IMAGE_SIZE_B));
  // One flipped bit leaves the section layout intact, so the image is accepted and downloaded, and
  // the damage is found only by the CRC comparison afterwards.
  image[5000] ^= 0x01;
  kvo::test::write_file(ORV700_CODE_IMAGE_PATH_B, image);
  EXPECT_EQ(init(kI2cTwoDevices, 3), -1);
  // Both devices are compared before the failure is reported.
  EXPECT_NE(log_.find("[ORV700] [0][1] CRC Fail!!!!!! \n"), std::string::npos);
  EXPECT_NE(log_.find("[ORV700] [0][0] CRC Fail!!!!!! \n"), std::string::npos);
  EXPECT_NE(log_.find("[ORV700] Init Fail!!!\n"), std::string::npos);
  // A failed init closes the module again. Otherwise the second attempt below would be refused as
  // already open and would not get as far as the missing file.
  EXPECT_EQ(Orv700ApiIsOpened(0), 0);

  std::remove(path.c_str());
  EXPECT_EQ(init(kI2cTwoDevices, 3), -1);
  EXPECT_NE(log_.find("Code image /kvo_gtk/firmware/orv700_22884.bin missing"), std::string::npos);
}

TEST_F(Driver, MalformedSectionsAreRefusedBeforeDownload) {
  // Opens the module and its device, because the loop below calls Orv700Init directly with its own
  // images.
  ASSERT_EQ(init(kCspiOneDevice, 2), 0);
  std::vector<uint8_t> good = kvo::fwgen::make_image(ORV700_CODE_IMAGE_SIZE_B, 1);
  // Offset 3 is the low byte of the first tag, and the long offset is the low byte of the second
  // tag, right after the code section. Offset 5 belongs to the big-endian code length: 0x7F there
  // claims at least 8323072 bytes.
  struct Case {
    const char* name;
    size_t offset;
    uint8_t value;
    int32_t size_delta;
  } cases[] = {
      {"second section tag 3", 8 + (ORV700_CODE_IMAGE_SIZE_B - 32) + 3, 3, 0},
      {"first tag 2", 3, 2, 0},
      {"code length past the end", 5, 0x7F, 0},
      {"truncated", 0, 0, -20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = good;
    // The truncated case leaves the bytes alone and only passes a shorter length. Three empty
    // sections of 8 bytes follow the code, so cutting 20 of those 24 bytes leaves half a header.
    if (c.size_delta == 0) image[c.offset] = c.value;
    // The reset drops the code loaded earlier, so code_loaded() can only turn true if this case's
    // bad image got through.
    kvo::platform::demod::reset_chip();
    testing::internal::CaptureStdout();
    const int32_t rc =
        Orv700Init(0, image.data(), static_cast<int32_t>(image.size()) + c.size_delta);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -1);
    EXPECT_FALSE(kvo::platform::demod::code_loaded());
  }
}

TEST_F(Driver, ChannelSearchLocksOnlyWhereABroadcastIsOnAir) {
  put_broadcast(473143);  // channel 13, index 12
  SelectCountry(0);
  ASSERT_EQ(init(kI2cTwoDevices, 3), 0) << log_;
  testing::internal::CaptureStdout();
  int64_t t0 = now_ms();
  // The call takes a plan index and returns the frequency in kHz on a lock or -1 on a miss.
  const int32_t locked = orv700_set_channel(12);
  const int64_t lock_ms = now_ms() - t0;
  t0 = now_ms();
  const int32_t empty = orv700_set_channel(13);
  const int64_t empty_ms = now_ms() - t0;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(locked, 473143);
  EXPECT_EQ(empty, -1);
  EXPECT_NE(out.find("channel set [0]\n"), std::string::npos);
  EXPECT_NE(out.find("channel set [-1]\n"), std::string::npos);
  // Lock comes within the three stage limits, a miss within the first.
  EXPECT_LT(lock_ms, 80 + 230 + 730);
  // An empty channel is given up after the first 80 ms stage. The other 150 ms leave room for the
  // tune itself; running into the second stage's limit would break this bound.
  EXPECT_LT(empty_ms, 80 + 150);
  // Nothing on air there: the air is told the frequency the chip tuned to.
  EXPECT_EQ(kvo::platform::air::tuned_frequency() / 16, 479143 / 16);
  EXPECT_EQ(orv700_get_lock_status(), 0);
  ASSERT_EQ(orv700_set_channel(12), 473143);
  EXPECT_EQ(orv700_get_lock_status(), 1);
  // When a broadcast is there, the air reports its exact frequency, while the chip still holds the
  // rounded 473136. Hence the exact comparison here and the division by 16 on the next line.
  EXPECT_EQ(kvo::platform::air::tuned_frequency(), 473143);
  EXPECT_EQ(kvo::platform::demod::tuned_frequency() / 16, 473143 / 16);
  Orv700TmccInfo tmcc{};
  EXPECT_EQ(orv700_get_tmcc_info(0, 0, &tmcc), 0);
  EXPECT_EQ(ORV700_LAYER_SEGMENTS(tmcc.current_layer[0]), 1);
  EXPECT_EQ(ORV700_LAYER_SEGMENTS(tmcc.current_layer[1]), 12);
  // Null is accepted here: the return value alone tells that a TMCC has been kept.
  EXPECT_EQ(orv700_saved_tmcc(nullptr), 1);
}

// A tune without the lock wait: a channel with nothing on the air tunes (no
// lock comes), but one whose broadcast file is there and cannot play is
// refused by the chip at the start, and the tune fails; the channel after it
// tunes as before.
TEST_F(Driver, ATuneToABroadcastThatCannotPlayFails) {
  put_broadcast(473143);                                                  // index 12
  const std::string broken = kvo::platform::air::broadcast_path(479143);  // index 13
  SelectCountry(0);
  ASSERT_EQ(init(kI2cTwoDevices, 3), 0) << log_;
  const struct {
    const char* what;
    const char* bytes;
    size_t size;
  } cases[] = {{"empty", "", 0}, {"not a transport stream", "no packets here\n", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the tune reads it. With size 0 it still creates an empty file, which is a different case
    // from no file at all.
    std::ofstream(broken, std::ios::binary).write(c.bytes, static_cast<std::streamsize>(c.size));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(orv700_set_channel_nowait(13), -1);
    // A refused tune must not leave the chip in a state that blocks the next one, so the good
    // channel is tuned directly after each failure.
    EXPECT_EQ(orv700_set_channel_nowait(12), 473143);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[DEMOD-SIM] " + broken + ": "), std::string::npos) << err;
  }
  // With the file gone the same channel counts as empty and not as broken, and the tune without a
  // lock wait returns its frequency.
  std::remove(broken.c_str());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(orv700_set_channel_nowait(13), 479143) << "nothing on the air: the tune is taken";
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
}

TEST_F(Driver, ScanOfTheWholeJapanesePlanFindsExactlyTheAir) {
  const int32_t on_air[] = {93143, 219143, 473143, 557143, 767143, 167143, 465143};
  for (int32_t f : on_air) put_broadcast(f);
  SelectCountry(0);
  ASSERT_EQ(init(kI2cTwoDevices, 3), 0) << log_;
  std::vector<int32_t> found;
  testing::internal::CaptureStdout();
  // Both ends are included. The index is unsigned because that is what the channel call takes,
  // while the plan functions return signed values.
  for (uint32_t i = static_cast<uint32_t>(GetRangeFirstChannel());
       i <= static_cast<uint32_t>(GetRangeLastChannel()); ++i) {
    const int32_t f = orv700_set_channel(i);
    if (f > 0) found.push_back(f);
  }
  testing::internal::GetCapturedStdout();
  std::vector<int32_t> expected(std::begin(on_air), std::end(on_air));
  // The list above is not in ascending order, so both sides are sorted. Comparing the full lists
  // catches a missed station as well as a false or repeated lock.
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
}

TEST_F(Driver, LostSignalDoesNotLock) {
  put_broadcast(473143, "0 lost\n");
  SelectCountry(0);
  ASSERT_EQ(init(kCspiOneDevice, 2), 0);
  testing::internal::CaptureStdout();
  // Unlike the channel call, this one returns 1 for a lock and 0 for none. The -1 appears only in
  // the printed line.
  EXPECT_EQ(orv700_set_frequency(473143, 0), 0);
  EXPECT_EQ(orv700_set_frequency(0, 0), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("frequency set [-1]\n"), std::string::npos);
}

TEST_F(Driver, SignalFiguresFollowTheProfile) {
  // Each line starts with the time in seconds from which it applies: a strong signal from 0 s,
  // then a weak one with errors from 1.0 s.
  put_broadcast(473143,
                "0  -45 30 0 0\n"
                "1.0 -85 9 0.002 0.02\n");
  SelectCountry(0);
  ASSERT_EQ(init(kCspiOneDevice, 2), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(orv700_set_frequency(473143, 0), 1);
  Orv700DeviceStatus good{}, bad{};
  // Repeated samples feed the running average, and each pass overwrites the result, so good ends
  // up as the last of four readings.
  for (int i = 0; i < 4; ++i) {
    Orv700OsSleepMs(60);
    ASSERT_EQ(orv700_get_signal_info(&good), 0);
  }
  while (kvo::platform::air::seconds_since_tune() < 1.05) Orv700OsSleepMs(20);
  // The wait above ended 50 ms after the profile turned bad, so these five samples all fall into
  // the weak part.
  for (int i = 0; i < 5; ++i) {
    Orv700OsSleepMs(60);
    ASSERT_EQ(orv700_get_signal_info(&bad), 0);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(good.lock[4], 1);
  EXPECT_EQ(good.strength[1], 100);
  EXPECT_EQ(good.vber[1], 0);
  EXPECT_EQ(good.tsper[1], 0);
  EXPECT_GE(good.snr, 29);
  EXPECT_NEAR(good.rssi, -45, 1);
  EXPECT_LT(bad.strength[1], good.strength[1]);
  // The average still contains earlier samples, so it is only expected to have fallen. The plain
  // rssi follows the signal and can be compared with -85 directly.
  EXPECT_LT(bad.rssi_average, good.rssi_average);
  EXPECT_NEAR(bad.rssi, -85, 1);
  EXPECT_GT(bad.vber[1], good.vber[1]);
  EXPECT_GT(bad.tsper[1], good.tsper[1]);
  EXPECT_LT(bad.mer[1], good.mer[1]);
  EXPECT_LT(bad.snr, good.snr);
  // Layer C carries nothing: no packets, worst rates.
  EXPECT_EQ(good.vber[2], 500);
  EXPECT_EQ(good.tsper[2], 50000);
}

TEST_F(Driver, EmergencyAlarmComesFromTheTmccOfTheTunedBroadcast) {
  // 473143 raises its alarm from 1 s to 2 s into its 3-second loop; 479143 never.
  put_broadcast(473143, "emergency 1 2 loop 3\n");
  put_broadcast(479143);
  kvo::platform::air::set_join_from_start(true);  // the window counts from the tune
  SelectCountry(0);
  ASSERT_EQ(init(kCspiOneDevice, 2), 0) << log_;
  testing::internal::CaptureStdout();
  EXPECT_EQ(orv700_get_emergency_alarm(), 0) << "nothing tuned";
  ASSERT_EQ(orv700_set_frequency(479143, 0), 1);
  const int32_t quiet = orv700_get_emergency_alarm();
  ASSERT_EQ(orv700_set_frequency(473143, 0), 1);
  // Sample half a second inside each phase of the loop.
  auto at = [](double t) {
    while (kvo::platform::air::seconds_since_tune() < t) Orv700OsSleepMs(10);
    return orv700_get_emergency_alarm();
  };
  // The initialisers run from left to right and at() can only wait forward, so the times must
  // rise. 4.5 s is 1.5 s into the second round of the loop, inside the window again.
  const int32_t before = at(0.5), inside = at(1.5), after = at(2.5), again = at(4.5);
  Orv700TmccInfo tmcc{};
  // Read while the alarm is raised, so the layer check below shows that the flag does not disturb
  // the neighbouring TMCC fields.
  ASSERT_EQ(orv700_get_tmcc_info(0, 0, &tmcc), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(quiet, 0);
  EXPECT_EQ(before, 0);
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(again, 1) << "the window comes round with the broadcast's loop";
  EXPECT_EQ(ORV700_LAYER_SEGMENTS(tmcc.current_layer[1]), 12)
      << "the flag leaves the layers as they were";

  // On a live air the window keeps to the air's clock, where the broadcast is
  // played whenever it was tuned.
  kvo::platform::air::set_join_from_start(false);
  // Waits until the air's clock, taken modulo the 3-second loop, falls between the two limits. It
  // captures stdout itself, so no other capture may be open; the one above has been closed by now.
  auto phase = [](double from, double to) {
    testing::internal::CaptureStdout();
    for (;;) {
      const double t = std::fmod(kvo::platform::air::clock_us() / 1e6, 3.0);
      if (t >= from && t < to) break;
      Orv700OsSleepMs(10);
    }
    const int32_t flag = orv700_get_emergency_alarm();
    testing::internal::GetCapturedStdout();
    return flag;
  };
  // Each window lies in the middle of a phase, at least 0.3 s from its edges, so a delay of the
  // flag or the polling does not reach the next phase.
  EXPECT_EQ(phase(1.3, 1.7), 1);
  EXPECT_EQ(phase(2.3, 2.7), 0);
  EXPECT_EQ(phase(0.3, 0.7), 0);
}

TEST_F(Driver, LockTimeoutsFollowTheTransmissionMode) {
  SelectCountry(0);
  ASSERT_EQ(init(kCspiOneDevice, 2), 0);
  // The limits depend on frequency and parameters together. With second parameter 1, 210000 gives
  // 110, 310 and 800 ms, but 210001 gives 80, 230 and 730. With second parameter 5 the third one
  // decides: 17 and 8 lead to different limits.
  struct Case {
    int32_t frequency;
    Orv700TuneParams params;
    int32_t stages[3];
  } cases[] = {
      {210000, {0, 1, 0, 0, 0, 0}, {110, 310, 800}}, {210001, {0, 1, 0, 0, 0, 0}, {80, 230, 730}},
      {210000, {0, 0, 0, 0, 0, 0}, {90, 430, 800}},  {473143, {0, 0, 0, 0, 0, 0}, {100, 440, 730}},
      {473143, {0, 4, 0, 0, 0, 0}, {100, 440, 730}}, {473143, {0, 5, 17, 0, 0, 0}, {110, 310, 800}},
      {473143, {0, 5, 8, 0, 0, 0}, {90, 430, 800}},  {473143, {0, 3, 0, 0, 0, 0}, {80, 230, 730}},
  };
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frequency);
    ASSERT_EQ(Orv700ApiChannelSet(0, c.frequency, &c.params), 0);
    // The driver counts its stages from 1 and the array from 0, hence the offset.
    for (int s = 0; s < 3; ++s)
      EXPECT_EQ(Orv700ApiGetLockTimeout(0, s + 1, 0, &c.params), c.stages[s]) << s;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("(TMM center frequency shift : 210000 to 210000)"), std::string::npos);
}

TEST_F(Driver, TmmCentreShiftAndRetuneSendsOnlyChangedWords) {
  SelectCountry(0);
  ASSERT_EQ(init(kCspiOneDevice, 2), 0);
  testing::internal::CaptureStdout();
  // With second parameter 5 and third 0, the tune to 210000 is shifted to 203143. The chip then
  // drops the low four bits and holds 203136.
  const Orv700TuneParams tmm0 = {0, 5, 0, 0, 0, 0};
  ASSERT_EQ(Orv700Tune(0, 210000, &tmm0, 0), 0);
  EXPECT_EQ(kvo::platform::demod::tuned_frequency(), 203143 & 0xFFFF0);
  const Orv700TuneParams low = {0, 5, 0, 0, 0, 0};
  // A frequency of 500 under the same parameters is refused before it can become a tune.
  EXPECT_EQ(Orv700Tune(0, 500, &low, 0), -1);

  const Orv700TuneParams full = {0, 1, 0, 0, 0, 0};
  // This first tune fills the block. The log is cleared after it, so only the writes of the
  // identical second tune are counted.
  ASSERT_EQ(Orv700Tune(0, 557143, &full, 0), 0);
  kvo::platform::demod::set_bus_logging(true);
  kvo::platform::demod::clear_bus_log();
  ASSERT_EQ(Orv700Tune(0, 557143, &full, 0), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("(TMM center frequency shift : 210000 to 203143)"), std::string::npos);
  // The re-tune to the same place wrote only word 6 of the block (the idle
  // request also goes to address 6).
  std::vector<int> block_addresses;
  // Keeps just the writes to the sixteen words of the block on page 6; other traffic of the tune
  // is ignored.
  for (const auto& [page, address] : kvo::platform::demod::op_writes())
    if (page == 6 && address < 16) block_addresses.push_back(address);
  EXPECT_EQ(block_addresses, (std::vector<int>{6, 6}));
  uint32_t block[16];
  // Sending only changed words is right only if the chip still ends up with the complete block, so
  // all sixteen words are compared with a newly built one.
  Orv700BuildDspBlock(Orv700Device(0, 0), 1, &full, 557143, block);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(kvo::platform::demod::op_word(6, i), block[i]) << i;
}

TEST_F(Driver, BandGpioFollowsTheFrequency) {
  SelectCountry(0);
  ASSERT_EQ(init(kI2cDualBand, 2), 0);
  testing::internal::CaptureStdout();
  const Orv700TuneParams p = {0, 1, 0, 0, 0, 0};
  // Pins 8, 9, 10 on port 1: UHF raises pin 8, VHF-high pin 9.
  ASSERT_EQ(Orv700Tune(0, 473143, &p, 0), 0);
  // The mask keeps the bits of pins 8, 9 and 10, with pin 8 as bit 0.
  EXPECT_EQ(kvo::platform::demod::gpio_register(1, 18) & 0x07, 0x01);
  EXPECT_EQ(kvo::platform::demod::gpio_register(1, 17) & 0x07, 0x07);
  ASSERT_EQ(Orv700Tune(0, 219143, &p, 0), 0);
  // The value 0x02 means that pin 9 is up and also that pin 8 has been dropped, so the two bands
  // are not selected together.
  EXPECT_EQ(kvo::platform::demod::gpio_register(1, 18) & 0x07, 0x02);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[ORV700] Band Switch to VHF\n"), std::string::npos);
  // The band depends on more than the frequency: 219143 is band 3 with second argument 0 and band
  // 2 with 1.
  EXPECT_EQ(Orv700RfBand(1, 0, 473143), 4);
  EXPECT_EQ(Orv700RfBand(1, 0, 219143), 3);
  EXPECT_EQ(Orv700RfBand(1, 1, 219143), 2);
  EXPECT_EQ(Orv700RfBand(3, 1, 149999), 2);
  EXPECT_EQ(Orv700RfFilterCode(1, 0, 3, 219143), 3);
  EXPECT_EQ(Orv700RfFilterCode(1, 0, 4, 473143), 7);
  // For this band the code falls as the frequency rises: 7 at 93143 and 93144, and 6 by 111143.
  EXPECT_EQ(Orv700RfFilterCode(1, 1, 2, 93143), 7);
  EXPECT_EQ(Orv700RfFilterCode(1, 1, 2, 93144), 7 - 0);
  EXPECT_EQ(Orv700RfFilterCode(1, 1, 2, 111143), 6);
}

TEST_F(Driver, PidFilterLimitsAndMisses) {
  ASSERT_EQ(init(kCspiOneDevice, 2), 0);
  testing::internal::CaptureStdout();
  Orv700PidRequest three{};
  three.count = 3;
  three.pids[0] = 0x100;
  three.pids[1] = 0x101;
  three.pids[2] = 0x102;
  ASSERT_EQ(Orv700ApiAddPid(0, &three), 0);
  Orv700PidRequest many{};
  // Thirty more PIDs would exceed the limit. The request is refused as a whole, and the list below
  // still counts three, with none of the new ones added.
  many.count = 30;
  for (int i = 0; i < 30; ++i) many.pids[i] = 0x200 + i;
  EXPECT_EQ(Orv700ApiAddPid(0, &many), -1);
  Orv700PidRequest list{};
  ASSERT_EQ(Orv700ApiPidList(0, &list), 0);
  EXPECT_EQ(list.count, 3);
  // Two PIDs share one word, the first in the low half, each with 0x8000 added: 0x100 and 0x101
  // give 0x81018100.
  EXPECT_EQ(kvo::platform::demod::op_word(6, 16), 0x8100u | 0x8101u << 16);
  Orv700PidRequest remove{};
  // A PID that is not in the list is printed and skipped, and the others are still removed. The
  // call returns 0, and the count falls from three to two, not to one.
  remove.count = 2;
  remove.pids[0] = 0x555;
  remove.pids[1] = 0x101;
  EXPECT_EQ(Orv700ApiRemovePid(0, &remove), 0);
  ASSERT_EQ(Orv700ApiPidList(0, &list), 0);
  EXPECT_EQ(list.count, 2);
  // Asking to remove three when two are left is refused outright, in contrast to the unknown PID
  // above.
  remove.count = 3;
  EXPECT_EQ(Orv700ApiRemovePid(0, &remove), -1);
  // A null request has its own code, -4, distinct from the -1 of a refused one.
  EXPECT_EQ(Orv700ApiAddPid(0, nullptr), -4);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[ORV700] MAX PID count over\n"), std::string::npos);
  EXPECT_NE(out.find("[ORV700] PID[0x555] None\n"), std::string::npos);
  EXPECT_NE(out.find("[ORV700] Remove PID[0x101]\n"), std::string::npos);
  EXPECT_NE(out.find("[ORV700] PID count underrun\n"), std::string::npos);
}

TEST_F(Driver, ApiStateRules) {
  Orv700DeviceOption options[4]{};
  // The options hold only a pointer to this array, so it has to stay alive while they are in use.
  static const uint8_t config[ORV700_CONFIG_SIZE] = {};
  for (auto& o : options) {
    o.baseband_type = 1;
    o.command_interface = ORV700_IF_CSPI;
    o.chip_address = 0xA8;
    o.crystal_khz = 38400;
    o.register_config = config;
  }
  // The test calls the API directly, so it must open the SPI device itself, a step the other tests
  // leave to the adapter's init.
  ASSERT_EQ(Orv700KvospiOpen(0), 0);
  testing::internal::CaptureStdout();
  // The size must match the diversity type: type 1 does not go with a single option, while type 7
  // below does. Five options are too many whatever the type.
  options[0].diversity_type = 1;
  EXPECT_EQ(Orv700ApiOpen(0, options, ORV700_OPTION_SIZE), -1);
  EXPECT_EQ(Orv700ApiOpen(0, options, 5 * ORV700_OPTION_SIZE), -1);
  options[0].diversity_type = 7;
  EXPECT_GE(Orv700ApiOpen(0, options, ORV700_OPTION_SIZE), 0);
  EXPECT_EQ(Orv700ApiModuleState(0)->entries[0].device_count, 1);
  // A second open of the same module is refused and leaves the first one in force.
  EXPECT_EQ(Orv700ApiOpen(0, options, ORV700_OPTION_SIZE), -1);
  const Orv700TuneParams p = {0, 1, 0, 0, 0, 0};
  EXPECT_EQ(Orv700ApiChannelSet(0, 473143, &p), -1);  // not initialised
  uint8_t lock[6];
  EXPECT_EQ(Orv700ApiGetLockFlags(0, 0, lock), 0);  // state 2 suffices
  // The stop request is accepted in this state, but the flag still reads 0 afterwards.
  EXPECT_EQ(Orv700ApiUserStop(0), 0);
  EXPECT_EQ(Orv700ApiStopFlag(0), 0);
  const std::vector<uint8_t> image = kvo::fwgen::make_image(ORV700_CODE_IMAGE_SIZE_B, 1);
  // Init works once per open: the second call with the same valid image returns -1 and prints that
  // the module is already initialised.
  EXPECT_EQ(Orv700ApiInit(0, image.data(), static_cast<int32_t>(image.size()), nullptr), 0);
  EXPECT_EQ(Orv700ApiInit(0, image.data(), static_cast<int32_t>(image.size()), nullptr), -1);
  EXPECT_EQ(Orv700ApiSysReset(0, 0, 2), -3);
  EXPECT_EQ(Orv700ApiReserved(0, 3), -1);
  uint8_t one = 1;
  EXPECT_EQ(Orv700ApiRegisterWrite(0, 0, 0, &one, 1), -1);  // the system register
  EXPECT_EQ(Orv700ApiClose(0), 0);
  // Closing is not repeatable: the second close finds nothing open and returns -1.
  EXPECT_EQ(Orv700ApiClose(0), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[ORV700] Orv700ApiOpen - optionsize mismatch\n"), std::string::npos);
  EXPECT_NE(out.find("[ORV700] Orv700ApiOpen - Too much optionsize\n"), std::string::npos);
  EXPECT_NE(out.find("[ORV700] Orv700ApiOpen - already opend\n"), std::string::npos);
  EXPECT_NE(out.find("[ORV700] already initialized\n"), std::string::npos);
  EXPECT_NE(out.find("[ORV700] Can't control System Register!!\n"), std::string::npos);
  // Closes the SPI device opened by this test, after the driver that used it has been closed.
  Orv700KvospiClose(0);
}

TEST_F(Driver, SplitAndMergeKeepTheBooksAndReportFailure) {
  Orv700DeviceOption options[4]{};
  for (auto& o : options) {
    o.baseband_type = 3;  // no chip version detection
    o.diversity_type = 3;
    o.command_interface = ORV700_IF_I2C;
    o.chip_address = 0xA8;
  }
  ASSERT_EQ(RQ7X_IO_I2C_Open(0), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(Orv700ApiOpen(0, options, 4 * ORV700_OPTION_SIZE), 0);
  // The size has to fit the four devices of module 0. With three options the call fails before
  // anything changes, so module 1 is still closed.
  EXPECT_EQ(Orv700ApiSplitModule(0, 1, options, 3 * ORV700_OPTION_SIZE),
            -1);  // wrong size: nothing
  EXPECT_EQ(Orv700ApiIsOpened(1), 0);
  // This split also returns -1, but only after the books were changed. The checks below show one
  // device left in module 0 and three entries in module 1, so the return value does not tell
  // whether the modules were rearranged.
  EXPECT_EQ(Orv700ApiSplitModule(0, 1, options, 4 * ORV700_OPTION_SIZE), -1);
  // Both pointers refer to live state and are read again after the merge without being fetched
  // anew.
  const Orv700ModuleState* m0 = Orv700ApiModuleState(0);
  const Orv700ModuleState* m1 = Orv700ApiModuleState(1);
  EXPECT_EQ(Orv700ApiIsOpened(1), 1);
  EXPECT_EQ(m0->entries[0].device_count, 1);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(m0->entries[i].state, ORV700_STATE_CLOSED);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m1->entries[i].state, ORV700_STATE_INITIALISED);
    EXPECT_EQ(m1->entries[i].device_count, 3);
  }
  // The merge behaves like the split: it returns -1, yet module 1 is closed and its devices are
  // booked to module 0 again.
  EXPECT_EQ(Orv700ApiMergeModules(0, 1, options, 4 * ORV700_OPTION_SIZE), -1);
  EXPECT_EQ(Orv700ApiIsOpened(1), 0);
  EXPECT_EQ(m1->entries[0].state, ORV700_STATE_CLOSED);
  // After this failed merge entry 0 counts 0 devices while entries 1 to 3 count 4, so the entries
  // of a module can disagree.
  EXPECT_EQ(m0->entries[0].device_count, 0);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(m0->entries[i].state, ORV700_STATE_INITIALISED);
    EXPECT_EQ(m0->entries[i].device_count, 4);
  }
  Orv700ApiClose(0);
  testing::internal::GetCapturedStdout();
  RQ7X_IO_I2C_Close(0);
}

TEST_F(Driver, AttachCreatesPerDeviceSemaphoresOnce) {
  Orv700DeviceOption options[4]{};
  for (auto& o : options) {
    o.baseband_type = 1;
    o.diversity_type = 3;
    o.command_interface = ORV700_IF_I2C;
    o.chip_address = 0xA8;
  }
  ASSERT_EQ(RQ7X_IO_I2C_Open(0), 0);
  ASSERT_EQ(RQ7X_IO_I2C_Open(1), 0);
  // The log keeps names from earlier tests in the same process. Remembering its length lets the
  // test look only at what the two attaches add.
  const size_t before = std::strlen(Orv700SemaphoreLog());
  testing::internal::CaptureStdout();
  EXPECT_EQ(Orv700Attach(0, options), 0);
  EXPECT_EQ(Orv700Attach(1, options), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string names = std::string(Orv700SemaphoreLog()).substr(before);
  for (int d = 0; d < 4; ++d) {
    EXPECT_NE(names.find("MailboxSemaphore0" + std::to_string(d) + " "), std::string::npos);
    EXPECT_NE(names.find("OpMailboxSemaphore0" + std::to_string(d) + " "), std::string::npos);
  }
  // The interface semaphore is shared by both modules, so its name must not appear twice; the
  // second attach reports that it already exists.
  EXPECT_EQ(names.find("InterfaceSemaphore"), names.rfind("InterfaceSemaphore"));
  EXPECT_NE(out.find("[ORV700] - Already exist interface semaphore\n"), std::string::npos);
  EXPECT_NE(out.find("[ORV700] ORV700 Attach Success! [4Diversity Mode]\n"), std::string::npos);
  testing::internal::CaptureStdout();
  // Both modules have to be detached before the check that the shared semaphore is gone.
  Orv700Detach(1);
  Orv700Detach(0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Orv700InterfaceSemaphoreExists(), 0);
  RQ7X_IO_I2C_Close(0);
  RQ7X_IO_I2C_Close(1);
}

TEST_F(Driver, DiversityUnlockNeedsTwoDevicesAndSmoothingForcesTheWeakOneOff) {
  ASSERT_EQ(init(kI2cTwoDevices, 3), 0);
  testing::internal::CaptureStdout();
  // The status values are set by hand, so the smoothing sees a strong and a weak device without
  // any broadcast.
  std::vector<Orv700DeviceStatus> two(2);
  two[0].rssi = -50;
  two[1].rssi = -95;
  // The size must cover both devices of the module. One structure's worth is refused, although the
  // vector itself holds two.
  EXPECT_EQ(Orv700MonitorSmooth(0, two.data(), static_cast<int32_t>(sizeof(Orv700DeviceStatus))),
            -1);
  EXPECT_EQ(Orv700MonitorSmooth(0, two.data(), static_cast<int32_t>(2 * sizeof two[0])), 0);
  // The smoothing works over time, so it is called again with the same values after 1520 ms, and
  // the chip is checked only after that second call.
  Orv700OsSleepMs(1520);
  EXPECT_EQ(Orv700MonitorSmooth(0, two.data(), static_cast<int32_t>(2 * sizeof two[0])), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(kvo::platform::demod::op_word(6, 2) & 0x40000000u);  // last write: device 1 off
  testing::internal::CaptureStdout();
  // Two devices are in use up to here. The module has to be powered off before it can come up
  // again with one, where enforcing the diversity unlock must be refused.
  EXPECT_EQ(orv700_power_off(), 0);
  testing::internal::GetCapturedStdout();
  SelectCountry(0);
  ASSERT_EQ(init(kCspiOneDevice, 2), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Orv700DiversityUnlockEnforce(0, 0, 1), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[ORV700] Orv700DiversityUnlockEnforce Parameter Error\n"), std::string::npos);
}

TEST_F(Driver, StuckMailboxTimesOutAfterASecond) {
  ASSERT_EQ(init(kCspiOneDevice, 2), 0);
  kvo::platform::demod::ChipConfig stuck;
  stuck.mailbox_stuck = true;
  // Keep the loaded code but make the mailbox hang.
  Orv700DeviceHandle* h = Orv700Device(0, 0);
  kvo::platform::demod::reset_chip(stuck);
  Orv700RegWrite8(h, 0, 23);
  testing::internal::CaptureStdout();
  const int64_t t0 = now_ms();
  int32_t status = 0;
  EXPECT_EQ(Orv700MailboxWrite(h, 1, 0x8800, nullptr, 0, &status), -1);
  const int64_t took = now_ms() - t0;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, -1);
  // The wait gives up after one second. The upper bound allows 500 ms for polling and scheduling
  // and would catch a second full wait.
  EXPECT_GE(took, 1000);
  EXPECT_LT(took, 1500);
  EXPECT_NE(out.find("[ORV700] [Error] MailBox Write Timeout [Command:0x8800] [OP:0x001234]!!! \n"),
            std::string::npos);
}

TEST(CodeImage, SectionLayoutRules) {
  // Builds one section: a 4-byte tag and a 4-byte length, both with the high byte first, then the
  // data. An empty section is therefore 8 bytes long.
  auto sec = [](uint32_t tag, std::vector<uint8_t> data) {
    std::vector<uint8_t> out = {uint8_t(tag >> 24),         uint8_t(tag >> 16),
                                uint8_t(tag >> 8),          uint8_t(tag),
                                uint8_t(data.size() >> 24), uint8_t(data.size() >> 16),
                                uint8_t(data.size() >> 8),  uint8_t(data.size())};
    for (uint8_t b : data) out.push_back(b);
    return out;
  };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
      for (uint8_t b : p) out.push_back(b);
    return out;
  };
  const std::vector<uint8_t> code(16, 0xAB);
  // Sections 1 to 4 must come in order, and 2 to 4 may be empty. What follows counts as a section
  // only if it fills an 8-byte header: seven bytes are ignored, eight must carry tag 5. Tag 5
  // passes with four data bytes and fails with one.
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    int32_t result;
  } cases[] = {
      {"four sections", cat({sec(1, code), sec(2, {}), sec(3, {}), sec(4, {})}), 0},
      {"tag 5 after them",
       cat({sec(1, code), sec(2, {1}), sec(3, {}), sec(4, {}), sec(5, {0, 0, 0, 7})}), 0},
      {"seven stray bytes are ignored",
       cat({sec(1, code), sec(2, {}), sec(3, {}), sec(4, {}), {1, 2, 3, 4, 5, 6, 7}}), 0},
      {"eight stray bytes must be tag 5",
       cat({sec(1, code), sec(2, {}), sec(3, {}), sec(4, {}), sec(6, {})}), -1},
      {"tag 5 too short", cat({sec(1, code), sec(2, {}), sec(3, {}), sec(4, {}), sec(5, {1})}), -1},
      {"tags out of order", cat({sec(1, code), sec(3, {}), sec(2, {}), sec(4, {})}), -1},
      {"missing section 4", cat({sec(1, code), sec(2, {}), sec(3, {})}), -1},
      {"code without room for its check",
       cat({sec(1, {1, 2, 3}), sec(2, {}), sec(3, {}), sec(4, {})}), -1},
  };
  for (const auto& c : cases) {
    int32_t offset = 0, length = 0;
    EXPECT_EQ(Orv700ParseCodeImage(c.image.data(), static_cast<int32_t>(c.image.size()), &offset,
                                   &length),
              c.result)
        << c.name;
    // The offset 8 is the first byte after the first header. The length 16 is the whole code
    // section and still includes its 4-byte check. Neither output is looked at after a failure.
    if (c.result == 0) {
      EXPECT_EQ(offset, 8) << c.name;
      EXPECT_EQ(length, 16) << c.name;
    }
  }
  const std::vector<uint8_t> generated = kvo::fwgen::make_image(ORV700_CODE_IMAGE_SIZE_A, 5);
  int32_t offset = 0, length = 0;
  ASSERT_EQ(Orv700ParseCodeImage(generated.data(), ORV700_CODE_IMAGE_SIZE_A, &offset, &length), 0);
  // Four headers of 8 bytes make up the 32, so the other sections of a generated image are empty.
  EXPECT_EQ(length, ORV700_CODE_IMAGE_SIZE_A - 32);
}

TEST(Tmcc, DecodesTheBitStringAndValidity) {
  // system 2, switching 0xA, alarm 1, partial 1, A = 0x1001, B = 0x0ABC, C = 0x1FFF,
  // next partial 0, next A = 0x0001, B = 0x1555, C = 0x0AAA, phase 5.
  std::string bits;
  // Appends the lowest w bits of v, highest first, so the calls below lay the fields out in the
  // order they are transmitted.
  auto put = [&](uint32_t v, int w) {
    for (int i = w - 1; i >= 0; --i) bits += ((v >> i) & 1) ? '1' : '0';
  };
  // The fields start at bit 20. Layer A then takes bits 28 to 40, so it crosses from the first
  // 32-bit word into the second.
  put(0, 20);
  put(2, 2);
  put(0xA, 4);
  put(1, 1);
  put(1, 1);
  put(0x1001, 13);
  put(0x0ABC, 13);
  put(0x1FFF, 13);
  put(0, 1);
  put(0x0001, 13);
  put(0x1555, 13);
  put(0x0AAA, 13);
  put(5, 3);
  // The fields end after 110 bits; the rest is filled with zeros to make four full words.
  bits.resize(128, '0');
  uint32_t d[4] = {};
  // Bit 0 of the string becomes the highest bit of the first word: bit 33, for example, is 1 << 30
  // in d[1].
  for (int i = 0; i < 128; ++i)
    if (bits[static_cast<size_t>(i)] == '1') d[i / 32] |= 1u << (31 - i % 32);
  Orv700TmccInfo t{};
  Orv700DecodeTmcc(d, &t);
  EXPECT_EQ(t.system_id, 2);
  EXPECT_EQ(t.switching_indicator, 0xA);
  EXPECT_EQ(t.emergency_alarm, 1);
  EXPECT_EQ(t.partial_reception, 1);
  EXPECT_EQ(t.current_layer[0], 0x1001);
  EXPECT_EQ(t.current_layer[1], 0x0ABC);
  EXPECT_EQ(t.current_layer[2], 0x1FFF);
  EXPECT_EQ(t.next_partial_reception, 0);
  EXPECT_EQ(t.next_layer[0], 0x0001);
  EXPECT_EQ(t.next_layer[1], 0x1555);
  EXPECT_EQ(t.next_layer[2], 0x0AAA);
  EXPECT_EQ(t.phase_correction, 5);
  EXPECT_EQ(t.valid, 1);
  // Clears exactly layer A: the low four bits of the first word and the top nine of the second, 13
  // in all. A layer A of zero makes the result invalid even though the other fields are unchanged.
  const uint32_t zero_a[4] = {d[0] & ~0xFu, d[1] & 0x007FFFFFu, d[2], d[3]};
  Orv700DecodeTmcc(zero_a, &t);
  EXPECT_EQ(t.current_layer[0], 0);
  EXPECT_EQ(t.valid, 0);
}

TEST(Monitor, TablesAndFormulas) {
  EXPECT_EQ(Orv700RssiFrom(1, 0, 0), 3);
  EXPECT_EQ(Orv700RssiFrom(1, 255, 255), -105);
  // Integer division cuts toward zero: (1450 - 3300) / 100 is -18.5 and gives -18.
  EXPECT_EQ(Orv700RssiFrom(1, 100, 0), (1450 - 3300) / 100);
  EXPECT_EQ(Orv700RssiFrom(0, 100, 10), (1800 - 3300 - 200) / 100);
  // Any vber above 0 keeps the strength at 65 or less. Only at vber 0 does pcber decide, from 70
  // up to 100. The limits count as the better step: 51 gives 90 but 50 gives 95, and 26 gives 95
  // but 25 gives 100.
  struct StrengthCase {
    int32_t vber, pcber, strength;
  } strengths[] = {{500, 0, 0},  {420, 0, 5},  {300, 0, 15}, {100, 0, 25}, {10, 0, 45},
                   {8, 0, 50},   {6, 0, 55},   {4, 0, 60},   {3, 0, 65},   {1, 0, 65},
                   {0, 801, 70}, {0, 401, 75}, {0, 201, 80}, {0, 101, 85}, {0, 51, 90},
                   {0, 50, 95},  {0, 30, 95},  {0, 26, 95},  {0, 25, 100}, {0, 0, 100}};
  for (const auto& s : strengths)
    EXPECT_EQ(Orv700StrengthFrom(s.vber, s.pcber), s.strength) << s.vber << "/" << s.pcber;
  // One reading goes through two separate tables. The cases sit on both sides of a step: SNR turns
  // from 0 to 1 between 161 and 162, MER from 58 to 60 between 28520 and 28521. MER stays at 60
  // for the larger readings while SNR still climbs to 50.
  struct StepCase {
    uint32_t reading;
    int32_t mer, snr;
  } steps[] = {{0, 0, 0},       {28, 0, 0},         {29, 0, 0},        {36, 1, 0},
               {102, 10, 0},    {161, 14, 0},       {162, 14, 1},      {28520, 58, 23},
               {28521, 60, 23}, {10167401, 60, 48}, {10167402, 60, 50}};
  for (const auto& s : steps) {
    EXPECT_EQ(Orv700MerStep(s.reading), s.mer) << s.reading;
    EXPECT_EQ(Orv700SnrStep(s.reading), s.snr) << s.reading;
  }
}

}  // namespace
