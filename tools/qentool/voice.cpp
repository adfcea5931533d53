#include "voice.h"

#include "diphones.h"
#include "language.h"

#include <algorithm>
#include <memory>

namespace qentool {

namespace vc = qen::layout::voice;
namespace pr = qen::layout::prosody;

namespace {

enum class Table {
    None,
    Pitch,
    Stress,
    Tone,
    Durations,
    Pulses,
    FirstElements,
    Elements,
    Frames,
    Units,
    UnitHeaders,
    Periods,
    Candidates,
    Waveform,
    DiphonePhones
};

const struct {
    Table table;
    const char* name;
} TableWords[] = {
    {Table::Pitch, "pitch-table"}, {Table::Stress, "stress-table"},
    {Table::Tone, "tone-table"},   {Table::Durations, "durations"},
    {Table::Pulses, "pulses"},     {Table::FirstElements, "first-elements"},
    {Table::Elements, "elements"}, {Table::Frames, "frames"},
    {Table::Units, "units"},       {Table::UnitHeaders, "unit-headers"},
    {Table::Periods, "periods"},   {Table::Candidates, "candidates"},
    {Table::Waveform, "waveform"}, {Table::DiphonePhones, "diphone-phones"},
};

const struct {
    uint32_t bit;
    const char* name;
} VoiceFlags[] = {
    {qen::layout::voiceflag::Cascade, "cascade"},
    {qen::layout::voiceflag::Units, "units"},
    {qen::layout::voiceflag::Frames, "frames"},
    {qen::layout::voiceflag::Rule, "rule"},
    {qen::layout::voiceflag::HalfPhones, "half-phones"},
    {qen::layout::voiceflag::ListedFirst, "listed-first"},
};

const char* const WeightKinds[3] = {"phonetic", "prosodic", "analysis"};
const uint32_t WeightCounts[3] = {vc::PhoneticWeights, vc::ProsodicWeights, vc::AnalysisWeights};

int16_t i16(const std::string& s)
{
    return static_cast<int16_t>(parseNumber(s, -32768, 32767));
}

uint16_t u16(const std::string& s)
{
    return static_cast<uint16_t>(parseNumber(s, 0, 0xFFFF));
}

uint32_t u32OrNone(const std::string& s)
{
    return s == "none" ? qen::layout::None32 : static_cast<uint32_t>(parseNumber(s, 0, 0xFFFFFFFF));
}

std::string noneOr(uint32_t v)
{
    return v == qen::layout::None32 ? "none" : std::to_string(v);
}

template <size_t N> std::array<int16_t, N> row(const Line& line, const Source& source)
{
    if (line.fields.size() != N)
        source.fail(line, "expected " + std::to_string(N) + " values");
    std::array<int16_t, N> r{};
    for (size_t i = 0; i < N; ++i)
        r[i] = i16(line.fields[i]);
    return r;
}

uint32_t parseVoiceFlags(const std::string& text)
{
    uint32_t flags = 0;
    for (const std::string& part : splitNames(text)) {
        const auto* f = std::find_if(std::begin(VoiceFlags), std::end(VoiceFlags),
                                     [&](const auto& v) { return part == v.name; });
        if (f != std::end(VoiceFlags))
            flags |= f->bit;
        else if (part.rfind("0x", 0) == 0)
            flags |= static_cast<uint32_t>(parseNumber(part, 0, 0xFFFFFFFF));
        else
            throw std::invalid_argument("unknown voice flag \"" + part + "\"");
    }
    return flags;
}

std::string printVoiceFlags(uint32_t flags)
{
    std::string out;
    for (const auto& f : VoiceFlags)
        if (flags & f.bit) {
            out += (out.empty() ? "" : "|") + std::string(f.name);
            flags &= ~f.bit;
        }
    if (flags)
        out += (out.empty() ? "0x" : "|0x") + hex(flags, 8);
    return out.empty() ? "-" : out;
}

class VoiceSourceParser {
public:
    explicit VoiceSourceParser(const Source& source) : source_(source) {}

    qen::VoiceFileModel parse();

private:
    void line(const Line& l);
    bool scalar(const Line& l);
    void tableRow(const Line& l);
    void finishRules();
    void finishVoice();

    const Source& source_;
    qen::VoiceFileModel model_;
    qen::VoiceModel* voice_ = nullptr;
    uint16_t number_ = 0;
    bool fullId_ = false;
    Table table_ = Table::None;
    std::unique_ptr<RuleSetParser> rules_;
    int rulesIndex_ = 0;
    std::map<uint32_t, ClassNames> names_;
    // A diphone database to take the voice's units from, and its phone names.
    std::string diphones_;
    std::vector<DiphonePhone> diphonePhones_;
};

qen::VoiceFileModel VoiceSourceParser::parse()
{
    for (const Line& l : source_.lines()) {
        try {
            line(l);
        } catch (const std::invalid_argument& e) {
            source_.fail(l, e.what());
        }
    }
    finishVoice();
    if (!model_.code)
        throw SourceError(source_.name() + ": no \"language\" line");
    if (model_.voices.empty() || model_.voices.size() > vc::MaxVoices)
        throw SourceError(source_.name() + ": a voice file holds 1 to 8 voices");
    return model_;
}

void VoiceSourceParser::line(const Line& l)
{
    const std::string& key = l.fields[0];
    if (key == "voice") {
        finishVoice();
        if (model_.voices.size() == vc::MaxVoices)
            source_.fail(l, "a voice file holds at most 8 voices");
        model_.voices.emplace_back();
        voice_ = &model_.voices.back();
        for (int k = 0; k < 3; ++k) {
            voice_->weights[k].assign(WeightCounts[k], 100);
            voice_->norms[k].assign(WeightCounts[k], 1000);
        }
        std::u16string name;
        int32_t code = 0;
        uint32_t version = 0;
        Line named = l;
        named.fields[0] = "name";
        takeHeaderLine(source_, named, code, name, version);
        voice_->name = name;
        return;
    }
    if (key == "ruleset" && l.fields.size() == 2) {
        if (!voice_)
            source_.fail(l, "rule sets belong to a voice");
        finishRules();
        table_ = Table::None;
        const uint32_t tag = parseTag(l.fields[1]);
        const int index = tag == qen::tag4("STVA")   ? 0
                          : tag == qen::tag4("STVP") ? 1
                          : tag == qen::tag4("LUNT") ? 2
                                                     : -1;
        if (index < 0)
            source_.fail(l, "voice rule sets are STVA, STVP and LUNT");
        if (voice_->ruleSets[index].present)
            source_.fail(l, "rule set declared twice");
        rules_ = std::make_unique<RuleSetParser>(source_);
        rulesIndex_ = index;
        return;
    }
    if (l.fields.size() == 1) {
        const auto* t = std::find_if(std::begin(TableWords), std::end(TableWords),
                                     [&](const auto& w) { return key == w.name; });
        if (t != std::end(TableWords)) {
            if (!voice_)
                source_.fail(l, "tables belong to a voice");
            finishRules();
            table_ = t->table;
            return;
        }
    }
    if (rules_) {
        if (rules_->take(l))
            return;
    }
    if (!voice_) {
        uint32_t version = model_.dataMinor;
        if (takeHeaderLine(source_, l, model_.code, model_.name, version)) {
            model_.dataMinor = version;
            return;
        }
        source_.fail(l, "unknown line \"" + key + "\"");
    }
    if (scalar(l)) {
        finishRules();
        table_ = Table::None;
        return;
    }
    if (rules_)
        source_.fail(l, "not a rule-set line");
    if (table_ == Table::None)
        source_.fail(l, "unknown line \"" + key + "\"");
    tableRow(l);
}

bool VoiceSourceParser::scalar(const Line& l)
{
    const std::string& key = l.fields[0];
    qen::VoiceModel& v = *voice_;
    if ((key == "weights" || key == "norms") && l.fields.size() >= 2) {
        const auto* k = std::find(std::begin(WeightKinds), std::end(WeightKinds), l.fields[1]);
        if (k == std::end(WeightKinds))
            source_.fail(l, "weights are phonetic, prosodic or analysis");
        const int i = static_cast<int>(k - std::begin(WeightKinds));
        if (l.fields.size() != 2 + WeightCounts[i])
            source_.fail(l, std::string(l.fields[1]) + " " + key + " take " +
                                std::to_string(WeightCounts[i]) + " values");
        auto& w = key == "weights" ? v.weights[i] : v.norms[i];
        for (uint32_t j = 0; j < WeightCounts[i]; ++j)
            w[j] = u16(l.fields[2 + j]);
        return true;
    }
    if (l.fields.size() != 2)
        return false;
    const std::string& value = l.fields[1];
    if (key == "id") {
        const uint32_t id = static_cast<uint32_t>(parseNumber(value, 0, 0xFFFFFFFF));
        fullId_ = id > 0xFFFF;
        number_ = static_cast<uint16_t>(id);
        v.voiceId = id;
    } else if (key == "gender") {
        v.gender = u16(value);
    } else if (key == "age") {
        v.age = u16(value);
    } else if (key == "rate") {
        v.sampleRate = u16(value);
    } else if (key == "coding") {
        if (value != "pcm16" && value != "g722")
            source_.fail(l, "codings are pcm16 and g722");
        v.coding = value == "pcm16" ? vc::CodingPcm16 : vc::CodingG722;
    } else if (key == "flags") {
        v.flags = parseVoiceFlags(value);
    } else if (key == "pitch") {
        v.pitch = static_cast<uint32_t>(parseNumber(value, 0, 0xFFFFFFFF));
    } else if (key == "intonation") {
        v.intonation = static_cast<uint32_t>(parseNumber(value, 0, 0xFFFFFFFF));
    } else if (key == "voicing") {
        v.voicing = static_cast<uint32_t>(parseNumber(value, 0, 0xFFFFFFFF));
    } else if (key == "diphones") {
        diphones_ = value;
    } else if (key == "headsize") {
        v.headSize = static_cast<uint32_t>(parseNumber(value, 0, 0xFFFFFFFF));
    } else {
        return false;
    }
    return true;
}

void VoiceSourceParser::tableRow(const Line& l)
{
    qen::VoiceModel& v = *voice_;
    const auto& f = l.fields;
    switch (table_) {
    case Table::Pitch:
        v.pitchTable.push_back(row<pr::PitchRow>(l, source_));
        break;
    case Table::Stress:
        v.stressTable.push_back(row<pr::ToneRow>(l, source_));
        break;
    case Table::Tone:
        v.toneTable.push_back(row<pr::ToneRow>(l, source_));
        break;
    case Table::Durations:
        for (const std::string& s : f)
            v.durations.push_back(i16(s));
        break;
    case Table::Pulses: {
        if (f.size() < 3)
            source_.fail(l, "a pulse is: rate, reference F0, fourth value, points");
        qen::PulseModel p{i16(f[0]), i16(f[1]), i16(f[2]), {}};
        for (size_t i = 3; i < f.size(); ++i)
            p.points.push_back(i16(f[i]));
        v.pulses.push_back(std::move(p));
        break;
    }
    case Table::FirstElements:
        for (const std::string& s : f)
            v.firstElements.push_back(s == "-" ? qen::layout::speaker::Continues : u16(s));
        break;
    case Table::Elements:
        v.elements.push_back(row<3>(l, source_));
        break;
    case Table::Frames:
        v.frames.push_back(row<qen::layout::speaker::FrameValues>(l, source_));
        break;
    case Table::Units: {
        if (f.size() != 22)
            source_.fail(l, "a unit has 22 fields");
        qen::UnitSpecModel s;
        s.phoneme = parseChar(f[0]);
        for (size_t i = 0; i < 10; ++i)
            s.features[i] = u16(f[1 + i]);
        s.unitClass = static_cast<uint32_t>(parseNumber(f[11], 0, 0xFFFFFFFF));
        s.pitch = u16(f[12]);
        s.duration = u16(f[13]);
        for (size_t i = 0; i < 5; ++i)
            s.prosodic[i] = u16(f[14 + i]);
        s.firstPeriod = u32OrNone(f[19]);
        s.sampleOffset = u32OrNone(f[20]);
        s.periodCount = i16(f[21]);
        v.unitSpecs.push_back(s);
        break;
    }
    case Table::UnitHeaders:
        if (f.size() != 2)
            source_.fail(l, "a unit header is: span, first unit");
        v.unitHeaders.push_back(
            {i16(f[0]), static_cast<uint32_t>(parseNumber(f[1], 0, 0xFFFFFFFF))});
        break;
    case Table::Periods:
        v.periods.push_back(row<qen::layout::period::Entries>(l, source_));
        break;
    case Table::Candidates: {
        std::vector<uint32_t> list;
        if (!(f.size() == 1 && f[0] == "-"))
            for (const std::string& s : f)
                list.push_back(static_cast<uint32_t>(parseNumber(s, 0, 0xFFFFFFFF)));
        v.candidates.push_back(std::move(list));
        break;
    }
    case Table::Waveform:
        for (const std::string& s : f) {
            if (v.coding == vc::CodingG722) {
                v.waveform.push_back(static_cast<uint8_t>(parseNumber("0x" + s, 0, 0xFF)));
            } else {
                const auto x = static_cast<uint16_t>(i16(s));
                v.waveform.push_back(static_cast<uint8_t>(x));
                v.waveform.push_back(static_cast<uint8_t>(x >> 8));
            }
        }
        break;
    case Table::DiphonePhones: {
        if (f.size() != 4 || (f[2] != "voiced" && f[2] != "voiceless"))
            source_.fail(l, "a diphone phone is: name, codes, voiced|voiceless, unit class");
        diphonePhones_.push_back({f[0], parseChars(f[1]), f[2] == "voiced",
                                  static_cast<uint32_t>(parseNumber(f[3], 0, 0xFFFF))});
        break;
    }
    case Table::None:
        break;
    }
}

void VoiceSourceParser::finishRules()
{
    if (!rules_)
        return;
    static const uint32_t tags[3] = {qen::tag4("STVA"), qen::tag4("STVP"), qen::tag4("LUNT")};
    voice_->ruleSets[rulesIndex_] = rules_->model;
    voice_->ruleSets[rulesIndex_].present = true;
    if (!rules_->names.empty())
        names_[tags[rulesIndex_]] = rules_->names;
    rules_.reset();
}

void VoiceSourceParser::finishVoice()
{
    finishRules();
    table_ = Table::None;
    if (!voice_)
        return;
    qen::VoiceModel& v = *voice_;
    if (!fullId_)
        v.voiceId = (static_cast<uint32_t>(model_.code) << 16) | number_;
    const std::string where = source_.name() + ": voice \"" + utf8(v.name) + "\": ";
    auto require = [&](size_t have, size_t need, const char* what) {
        if (have < need)
            throw SourceError(where + what + " needs at least " + std::to_string(need) + " rows");
    };
    require(v.pitchTable.size(), pr::PitchRows, "pitch-table");
    require(v.stressTable.size(), pr::StressRows, "stress-table");
    require(v.toneTable.size(), pr::ToneRows, "tone-table");
    require(v.durations.size(), pr::DurationEntries, "durations");
    if (v.pulses.size() > qen::layout::pulse::MaxHeld)
        throw SourceError(where + "at most 8 pulses");
    if (!diphones_.empty()) {
        try {
            importDiphones(v, diphones_, diphonePhones_);
        } catch (const std::runtime_error& e) {
            throw SourceError(where + e.what());
        }
        diphones_.clear();
        diphonePhones_.clear();
    }
    if (!names_.empty())
        v.extras.push_back(namesChunk(names_));
    names_.clear();
    number_ = 0;
    fullId_ = false;
    voice_ = nullptr;
}

}  // namespace

qen::VoiceFileModel parseVoiceFile(const Source& source)
{
    return VoiceSourceParser(source).parse();
}

void printVoiceFile(std::ostream& out, const qen::VoiceFileModel& m)
{
    out << "language " << utf8(qen::languageCodeText(m.code)) << "\n";
    if (!m.name.empty())
        out << "name " << utf8(m.name) << "\n";
    out << "data-version " << m.dataMinor << "\n";
    for (const qen::VoiceModel& v : m.voices) {
        out << "\nvoice " << utf8(v.name) << "\n";
        if ((v.voiceId >> 16) == uint32_t(m.code))
            out << "id " << (v.voiceId & 0xFFFF) << "\n";
        else
            out << "id 0x" << hex(v.voiceId, 8) << "\n";
        out << "gender " << v.gender << "\nage " << v.age << "\nrate " << v.sampleRate << "\n";
        out << "coding " << (v.coding == vc::CodingG722 ? "g722" : "pcm16") << "\n";
        out << "flags " << printVoiceFlags(v.flags) << "\n";
        out << "pitch " << v.pitch << "\nintonation " << v.intonation << "\nvoicing " << v.voicing
            << "\nheadsize " << v.headSize << "\n";
        for (int k = 0; k < 3; ++k) {
            out << "weights " << WeightKinds[k];
            for (uint16_t w : v.weights[k])
                out << "\t" << w;
            out << "\n";
        }
        for (int k = 0; k < 3; ++k) {
            out << "norms " << WeightKinds[k];
            for (uint16_t w : v.norms[k])
                out << "\t" << w;
            out << "\n";
        }
        auto rows = [&](const char* name, const auto& table) {
            out << name << "\n";
            for (const auto& r : table) {
                for (size_t i = 0; i < r.size(); ++i)
                    out << (i ? "\t" : "") << r[i];
                out << "\n";
            }
        };
        rows("pitch-table", v.pitchTable);
        rows("stress-table", v.stressTable);
        rows("tone-table", v.toneTable);
        out << "durations\n";
        for (size_t i = 0; i < v.durations.size(); ++i)
            out << (i ? "\t" : "") << v.durations[i];
        out << "\npulses\n";
        for (const qen::PulseModel& p : v.pulses) {
            out << p.pointRate << "\t" << p.referenceF0 << "\t" << p.fourth;
            for (int16_t x : p.points)
                out << "\t" << x;
            out << "\n";
        }
        out << "first-elements\n";
        for (size_t i = 0; i < v.firstElements.size(); ++i)
            out << (i ? "\t" : "")
                << (v.firstElements[i] == qen::layout::speaker::Continues
                        ? std::string("-")
                        : std::to_string(v.firstElements[i]));
        out << "\n";
        rows("elements", v.elements);
        rows("frames", v.frames);
        out << "units\n";
        for (const qen::UnitSpecModel& s : v.unitSpecs) {
            out << printChar(s.phoneme);
            for (uint16_t x : s.features)
                out << "\t" << x;
            out << "\t" << s.unitClass << "\t" << s.pitch << "\t" << s.duration;
            for (uint16_t x : s.prosodic)
                out << "\t" << x;
            out << "\t" << noneOr(s.firstPeriod) << "\t" << noneOr(s.sampleOffset) << "\t"
                << s.periodCount << "\n";
        }
        out << "unit-headers\n";
        for (const qen::UnitHeaderModel& h : v.unitHeaders)
            out << h.span << "\t" << h.firstSpec << "\n";
        rows("periods", v.periods);
        out << "candidates\n";
        for (const auto& list : v.candidates) {
            if (list.empty())
                out << "-";
            for (size_t i = 0; i < list.size(); ++i)
                out << (i ? "\t" : "") << list[i];
            out << "\n";
        }
        out << "waveform\n";
        const bool g722 = v.coding == vc::CodingG722;
        const size_t step = g722 ? 1 : 2;
        for (size_t i = 0, n = 0; i + step <= v.waveform.size(); i += step, ++n) {
            if (g722)
                out << hex(v.waveform[i], 2);
            else
                out << int16_t(v.waveform[i] | (v.waveform[i + 1] << 8));
            out << ((n % 16 == 15 || i + 2 * step > v.waveform.size()) ? "\n" : "\t");
        }
        const auto names = readNamesChunk(v.extras);
        const uint32_t tags[3] = {qen::tag4("STVA"), qen::tag4("STVP"), qen::tag4("LUNT")};
        for (int k = 0; k < 3; ++k) {
            if (!v.ruleSets[k].present)
                continue;
            const auto n = names.find(tags[k]);
            printRuleSet(out, tags[k], v.ruleSets[k], n == names.end() ? ClassNames{} : n->second);
        }
    }
}

}  // namespace qentool
