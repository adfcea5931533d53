#include "diphones.h"

#include "data/datalayout.h"
#include "g722encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace qentool {

namespace {

struct Entry {
    std::string name;
    uint64_t track;
    uint64_t residual;
    uint32_t mid;  // the first frame of the second phone
};

// The key-value lines of an EST header, from at up to "EST_Header_End\n"; at moves past it.
std::map<std::string, std::string> estHeader(const std::string& data, size_t& at)
{
    const std::string end = "EST_Header_End\n";
    const size_t stop = data.find(end, at);
    if (stop == std::string::npos)
        throw std::runtime_error("an EST header without its end");
    std::map<std::string, std::string> out;
    std::istringstream lines(data.substr(at, stop - at));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string key, value;
        if (f >> key && std::getline(f >> std::ws, value))
            out[key] = value;
    }
    at = stop + end.size();
    return out;
}

uint32_t be32(const std::string& d, size_t at)
{
    if (at + 4 > d.size())
        throw std::runtime_error("a residual beyond the file");
    return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 |
           uint32_t(uint8_t(d[at + 2])) << 8 | uint8_t(d[at + 3]);
}

float f32(const std::string& d, size_t at, bool little)
{
    if (at + 4 > d.size())
        throw std::runtime_error("a track beyond the file");
    uint8_t b[4];
    std::memcpy(b, d.data() + at, 4);
    if (!little)
        std::reverse(b, b + 4);
    uint32_t u = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// ITU-T G.711 mu-law expansion.
int32_t muLaw(uint8_t byte)
{
    const uint8_t u = static_cast<uint8_t>(~byte);
    const int32_t magnitude = (((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7);
    return (u & 0x80) ? 0x84 - magnitude : magnitude - 0x84;
}

// Samples before a pitch mark at which its analysis period starts (the excitation peaks
// a few samples before the mark in these databases).
constexpr int32_t MarkLead = 8;
// The delay the engine drops before each G.722 period, and the delay of the codec's two
// quadrature mirror filters.
constexpr int32_t Delay = 34;
constexpr int32_t CodecDelay = 22;

struct Diphone {
    std::vector<double> samples;
    std::vector<int32_t> periodEnds;  // sample index after each period
    uint32_t mid;
};

// Resynthesis: each frame's predictor runs over the residual samples up to its pitch mark,
// s[n] = e[n] + sum a[i] s[n - i], the filter memory carried from frame to frame.
Diphone resynthesise(const std::string& data, uint64_t base, const Entry& e)
{
    size_t at = base + e.track;
    if (data.compare(at, 14, "EST_File Track") != 0)
        throw std::runtime_error("diphone " + e.name + ": no track");
    const auto h = estHeader(data, at);
    if (h.count("DataType") == 0 || h.at("DataType") != "binary")
        throw std::runtime_error("diphone " + e.name + ": the track is not binary");
    const int frames = std::stoi(h.at("NumFrames"));
    const int channels = std::stoi(h.at("NumChannels"));
    const bool little = !h.count("ByteOrder") || h.at("ByteOrder") == "01";
    const bool breaks = h.count("BreaksPresent") && h.at("BreaksPresent") == "true";
    const int stride = channels + 1 + (breaks ? 1 : 0);
    if (frames <= 0 || channels < 2 || channels > 64)
        throw std::runtime_error("diphone " + e.name + ": a track of no frames or channels");
    std::vector<double> times(static_cast<size_t>(frames));
    std::vector<std::vector<double>> coefficients(static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        const size_t row = at + size_t(f) * stride * 4;
        times[size_t(f)] = f32(data, row, little);
        const size_t first = row + (breaks ? 8 : 4);
        for (int c = 1; c < channels; ++c)  // channel 0 is the frame's energy
            coefficients[size_t(f)].push_back(f32(data, first + 4 * size_t(c), little));
    }

    const size_t r = base + e.residual;
    if (data.compare(r, 4, ".snd") != 0)
        throw std::runtime_error("diphone " + e.name + ": no residual");
    const uint32_t offset = be32(data, r + 4), size = be32(data, r + 8),
                   encoding = be32(data, r + 12);
    const uint32_t rate = be32(data, r + 16);
    std::vector<double> residual;
    if (encoding == 1) {
        for (uint32_t i = 0; i < size && r + offset + i < data.size(); ++i)
            residual.push_back(muLaw(uint8_t(data[r + offset + i])));
    } else if (encoding == 3) {
        for (uint32_t i = 0; i + 1 < size && r + offset + i + 1 < data.size(); i += 2)
            residual.push_back(int16_t(
                uint16_t(uint8_t(data[r + offset + i]) << 8 | uint8_t(data[r + offset + i + 1]))));
    } else {
        throw std::runtime_error("diphone " + e.name + ": residual encoding " +
                                 std::to_string(encoding));
    }

    Diphone d;
    d.mid = e.mid;
    d.samples.assign(residual.size(), 0);
    const size_t order = coefficients[0].size();
    size_t n = 0;
    for (int f = 0; f < frames; ++f) {
        const size_t end = f + 1 == frames ? residual.size()
                                           : std::min(residual.size(),
                                                      size_t(std::lround(times[size_t(f)] * rate)));
        const std::vector<double>& a = coefficients[size_t(f)];
        for (; n < end; ++n) {
            double s = residual[n];
            for (size_t i = 1; i <= order && i <= n; ++i)
                s += a[i - 1] * d.samples[n - i];
            d.samples[n] = s;
        }
    }
    // The analysis periods run from pitch mark to pitch mark, each starting just before
    // its mark, where the excitation lies: playback centres its overlap windows on
    // period starts. The recording runs about a period past its last mark, so that mark
    // starts a period too: without it the diphone's last period held two glottal pulses,
    // played as one period at every join.
    for (int f = 0; f < frames; ++f) {
        const int32_t mark = static_cast<int32_t>(std::lround(times[size_t(f)] * rate)) - MarkLead;
        const int32_t previous = d.periodEnds.empty() ? 0 : d.periodEnds.back();
        if (mark > previous && mark < int32_t(residual.size()))
            d.periodEnds.push_back(mark);
    }
    d.periodEnds.push_back(int32_t(residual.size()));
    return d;
}

}  // namespace

DiphoneStats importDiphones(qen::VoiceModel& v, const std::string& path,
                            const std::vector<DiphonePhone>& phones)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    if (data.compare(0, 14, "EST_File index") != 0)
        throw std::runtime_error(path + ": not an EST diphone index");
    const auto header = estHeader(data, at);
    if (!header.count("DataFormat") || header.at("DataFormat") != "grouped")
        throw std::runtime_error(path + ": not a grouped diphone database");
    const int count = std::stoi(header.at("NumEntries"));
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) {
        const size_t eol = data.find('\n', at);
        if (eol == std::string::npos)
            throw std::runtime_error(path + ": the index ends early");
        std::istringstream f(data.substr(at, eol - at));
        Entry e;
        if (!(f >> e.name >> e.track >> e.residual >> e.mid))
            throw std::runtime_error(path + ": a bad index line");
        entries.push_back(e);
        at = eol + 1;
    }
    const uint64_t base = at;

    std::map<std::string, const DiphonePhone*> byName;
    for (const DiphonePhone& p : phones)
        byName[p.name] = &p;
    const DiphonePhone pause{"pau", u" ", false, 3};

    struct Taken {
        const DiphonePhone* x;
        const DiphonePhone* y;
        Diphone d;
        bool across;  // recorded across two syllables, beside the pair's onset recording
    };
    std::vector<Taken> taken;
    DiphoneStats stats;
    double peak = 1;
    // A consonant before an approximant recorded as a syllable's onset ("t_-_r": the t of
    // "train", released into the r with its aspiration) is the pair's unit where the
    // database has one. The plain pair ("t-r") is cut across two syllables, the stop barely
    // released and the approximant voiced from its start: it is kept for a consonant that
    // ends a syllable before an approximant that begins the next ("eight one", whose t-w
    // onset recording, aspirated into a voiceless w, was heard as "eight four"). The
    // database's other onset pairs (s before a stop or nasal) are left: those pairs close
    // syllables too ("asked", "last").
    auto onset = [](const std::string& name) {
        const size_t dash = name.find('-');
        if (dash == std::string::npos || dash < 2 || name[dash - 1] != '_' ||
            dash + 2 >= name.size() || name[dash + 1] != '_')
            return std::string();
        const std::string second = name.substr(dash + 2);
        if (second != "r" && second != "l" && second != "w" && second != "y")
            return std::string();
        return name.substr(0, dash - 1) + "-" + second;
    };
    std::set<std::string> onsets;
    for (const Entry& e : entries)
        if (const std::string plain = onset(e.name); !plain.empty())
            onsets.insert(plain);
    for (const Entry& e : entries) {
        const std::string plain = onset(e.name);
        const bool across = plain.empty() && onsets.count(e.name);
        const std::string name = plain.empty() ? e.name : plain;
        const size_t dash = name.find('-');
        if (dash == std::string::npos)
            continue;
        const std::string a = name.substr(0, dash), b = name.substr(dash + 1);
        const DiphonePhone* x = a == "pau" ? &pause : byName.count(a) ? byName[a] : nullptr;
        const DiphonePhone* y = b == "pau" ? &pause : byName.count(b) ? byName[b] : nullptr;
        if (!x || !y || (x == &pause && y == &pause)) {
            ++stats.skipped;
            continue;
        }
        Taken t{x, y, resynthesise(data, base, e), across};
        if (t.d.mid == 0 || t.d.mid >= t.d.periodEnds.size()) {
            ++stats.skipped;
            continue;
        }
        for (double s : t.d.samples)
            peak = std::max(peak, std::abs(s));
        taken.push_back(std::move(t));
    }
    // One gain for the whole database keeps the recordings' levels relative to each other.
    const double gain = 29000.0 / peak;

    namespace us = qen::layout::unitspec;
    v.unitSpecs.clear();
    v.unitHeaders.clear();
    v.periods.clear();
    v.candidates.clear();
    v.waveform.clear();
    qen::RuleSetModel& rules = v.ruleSets[2];
    rules = {};
    rules.present = true;
    const bool g722 = v.coding == qen::layout::voice::CodingG722;
    // The separator is no phoneme (not the pause): a unit after it is not a unit after
    // silence, which playback would start one period late.
    qen::UnitSpecModel separator;
    separator.phoneme = 0;
    std::map<char16_t, std::u16string> fallback;  // per phoneme code, a list of one of its units
    uint32_t sampleAt = 0;
    const uint32_t rate = v.sampleRate ? v.sampleRate : 16000;
    for (const Taken& t : taken) {
        Diphone d = t.d;
        if (g722) {
            // G.722 periods are stored each with the codec delay in front, in whole
            // codewords: every period's length is made even (its end moves by a sample).
            int32_t start = 0;
            for (int32_t& end : d.periodEnds) {
                end = start + std::max(2, (end - start) & ~1);
                start = end;
            }
            d.samples.resize(size_t(d.periodEnds.back()), 0.0);
        }
        std::vector<int16_t> pcm(d.samples.size());
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] =
                static_cast<int16_t>(std::clamp(std::lround(d.samples[i] * gain), -32768L, 32767L));
        // Every diphone is a recording of its own: a specification without samples stands
        // between two, so that joins, context costs and fetches that look
        // at the neighbouring specification never reach into another diphone.
        v.unitSpecs.push_back(separator);
        const uint32_t firstSpec = static_cast<uint32_t>(v.unitSpecs.size());
        auto addSpec = [&](const DiphonePhone& p, uint32_t from, uint32_t to) {
            qen::UnitSpecModel s;
            s.phoneme = p.codes[0];
            s.features[0] = p.voiced ? 100 : 0;
            s.unitClass = p.unitClass;
            s.firstPeriod = static_cast<uint32_t>(v.periods.size());
            const int32_t startSample = from == 0 ? 0 : d.periodEnds[from - 1];
            s.sampleOffset = sampleAt + static_cast<uint32_t>(startSample);
            s.periodCount = static_cast<int16_t>(to - from);
            int64_t voicedSamples = 0, voicedPeriods = 0;
            for (uint32_t k = from; k < to; ++k) {
                const int32_t begin = k == 0 ? 0 : d.periodEnds[k - 1];
                const int32_t length = d.periodEnds[k] - begin;
                int32_t top = 0;
                for (int32_t i = begin; i < d.periodEnds[k]; ++i)
                    top = std::max(top, std::abs(int32_t{pcm[size_t(i)]}));
                std::array<int16_t, qen::layout::period::Entries> row{};
                row[0] = static_cast<int16_t>(
                    top <= 200 ? 0
                               : std::min(100L, std::lround(100 * std::log10(top / 200.0) /
                                                            std::log10(16384.0 / 200.0))));
                row[1] = 250;
                row[13] = p.voiced ? 100 : 0;
                row[17] = static_cast<int16_t>(length);
                v.periods.push_back(row);
                if (p.voiced) {
                    voicedSamples += length;
                    ++voicedPeriods;
                }
            }
            s.pitch = static_cast<uint16_t>(
                voicedSamples ? (int64_t{rate} * voicedPeriods + voicedSamples / 2) / voicedSamples
                              : 100);
            const int32_t samples = d.periodEnds[to - 1] - startSample;
            s.duration = static_cast<uint16_t>((int64_t{samples} * 1000 + rate / 2) / rate);
            v.unitSpecs.push_back(s);
        };
        const uint32_t n = static_cast<uint32_t>(d.periodEnds.size());
        addSpec(*t.x, 0, d.mid);
        addSpec(*t.y, d.mid, n);
        sampleAt += static_cast<uint32_t>(pcm.size());
        if (g722) {
            // Each period is coded from a reset encoder, as the engine decodes it: the
            // stream starts early enough that, with the codec's own delay of 22 samples,
            // the 34 samples the decoder drops end where the period starts.
            int32_t start = 0;
            for (int32_t end : d.periodEnds) {
                std::vector<int16_t> stream;
                for (int32_t i = start - (Delay - CodecDelay); i < end + CodecDelay; ++i)
                    stream.push_back(i >= 0 && i < int32_t(pcm.size()) ? pcm[size_t(i)] : 0);
                const std::vector<uint8_t> codes = encodeG722(stream);
                v.waveform.insert(v.waveform.end(), codes.begin(), codes.end());
                start = end;
            }
        } else {
            for (int16_t s : pcm) {
                v.waveform.push_back(static_cast<uint8_t>(s & 0xFF));
                v.waveform.push_back(static_cast<uint8_t>(uint16_t(s) >> 8));
            }
        }

        const uint32_t list = static_cast<uint32_t>(v.candidates.size());
        const std::u16string name(1, char16_t(list));
        v.candidates.push_back({static_cast<uint32_t>(v.unitHeaders.size())});
        if (t.x == &pause) {
            v.unitHeaders.push_back({1, firstSpec + 1});
            for (char16_t cy : t.y->codes) {
                rules.rules.push_back({u" ", std::u16string(1, cy), u"", u"", name});
                fallback.emplace(cy, name);
            }
        } else if (t.y == &pause) {
            v.unitHeaders.push_back({1, firstSpec});
            for (char16_t cx : t.x->codes) {
                rules.rules.push_back(
                    {std::u16string(1, cx), std::u16string{cx, u' '}, u"", u"", name});
                fallback[cx] = name;
            }
        } else {
            v.unitHeaders.push_back({2, firstSpec});
            for (char16_t cx : t.x->codes)
                for (char16_t cy : t.y->codes) {
                    if (t.across && cy >= qen::layout::unitkey::AcrossSyllablesLimit)
                        continue;
                    const char16_t key = t.across
                                             ? char16_t(qen::layout::unitkey::AcrossSyllables + cy)
                                             : cy;
                    rules.rules.push_back(
                        {std::u16string(1, cx), std::u16string{cx, key}, u"", u"", name});
                }
        }
        ++stats.diphones;
    }
    v.unitSpecs.push_back(separator);
    // A phone in any other context gets the features of its unit before a pause: the
    // specifications are assigned before phones are split, where no pair rule's context
    // holds yet, and a missing diphone still finds a unit of its phone.
    for (const auto& [c, name] : fallback)
        rules.rules.push_back({u"", std::u16string(1, c), u"", u"", name});
    return stats;
}

}  // namespace qentool
