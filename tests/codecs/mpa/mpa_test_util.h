// Helpers of the MPEG audio decoder tests: files, PCM comparison, feeding a
// decoder in chunks.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kvo::mpa::test {

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::vector<int16_t> read_pcm(const std::string& path) {
    std::vector<uint8_t> b = read_bytes(path);
    std::vector<int16_t> out(b.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    return out;
}

inline std::string mpeg_audio_dir() {
    std::string d = KVO_TESTDATA_DIR "/mpeg-audio";
    std::ifstream probe(d + "/LICENSE");
    return probe ? d : std::string();
}

struct PcmDiff {
    size_t compared = 0;
    int max_abs = 0;
    double rms = 0;  // in LSB
};

inline PcmDiff compare_pcm(const std::vector<int16_t>& got, const std::vector<int16_t>& ref,
                           size_t offset_ref = 0) {
    PcmDiff d;
    double sum = 0;
    for (size_t i = 0; i + offset_ref < ref.size() && i < got.size(); ++i) {
        int e = std::abs(int(got[i]) - int(ref[i + offset_ref]));
        if (e > d.max_abs) d.max_abs = e;
        sum += double(e) * e;
        ++d.compared;
    }
    d.rms = d.compared ? std::sqrt(sum / d.compared) : 0;
    return d;
}

}  // namespace kvo::mpa::test
