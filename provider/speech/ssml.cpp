#include "speech/ssml.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <expat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tessera::provider {
namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool contains(const std::string& s, std::string_view part)
{
    return s.find(part) != std::string::npos;
}

constexpr std::array<std::string_view, 7> kStartBoundaries = {"voice",     "lang",     "p",    "s",
                                                              "paragraph", "sentence", "break"};
constexpr std::array<std::string_view, 6> kEndBoundaries = {"voice", "lang",      "p",
                                                            "s",     "paragraph", "sentence"};

template <std::size_t N>
bool isOneOf(const std::string& name, const std::array<std::string_view, N>& names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Rounds halves away from zero and clamps to 0 .. 100; infinities clamp like any large value.
int roundClamp(double v)
{
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(std::round(v), 0.0, 100.0));
}

std::optional<std::string> attribute(const char** attributes, std::string_view name)
{
    for (const char** a = attributes; a && a[0]; a += 2)
        if (name == a[0])
            return std::string(a[1]);
    return std::nullopt;
}

// The parse's state beside the extractor: nesting depth, whether a CDATA section is open,
// and the refusal that stopped the parser, if any.
struct ParseState {
    SSMLTextExtractor* extractor;
    XML_Parser parser;
    int depth = 0;
    bool inCdata = false;
    std::optional<std::string> refusal;

    void refuse(std::string message)
    {
        if (!refusal)
            refusal = std::move(message);
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto* state = static_cast<ParseState*>(data);
    if (++state->depth > SSMLTextExtractor::kMaxDepth) {
        state->refuse("SSML nests deeper than " + std::to_string(SSMLTextExtractor::kMaxDepth) +
                      " elements");
        return;
    }
    state->extractor->elementStarted(name, attributes);
}

void XMLCALL onEnd(void* data, const XML_Char* name)
{
    auto* state = static_cast<ParseState*>(data);
    --state->depth;
    state->extractor->elementEnded(name);
}

void XMLCALL onCharacters(void* data, const XML_Char* s, int len)
{
    auto* state = static_cast<ParseState*>(data);
    if (!state->inCdata)
        state->extractor->characters(std::string_view(s, static_cast<std::size_t>(len)));
}

void XMLCALL onCdataStart(void* data)
{
    static_cast<ParseState*>(data)->inCdata = true;
}
void XMLCALL onCdataEnd(void* data)
{
    static_cast<ParseState*>(data)->inCdata = false;
}

void XMLCALL onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int,
                                 const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
{
    static_cast<ParseState*>(data)->refuse("SSML entity declarations are not accepted");
}

}  // namespace

// A raw attribute value lower-cased, with its number; none when absent or without one.
static std::optional<std::pair<std::string, double>>
lowerAndNumber(const std::optional<std::string>& raw)
{
    if (!raw)
        return std::nullopt;
    std::string l = lower(*raw);
    const std::optional<double> n = SSMLTextExtractor::number(l);
    if (!n)
        return std::nullopt;
    return std::pair{std::move(l), *n};
}

std::optional<std::string> SSMLTextExtractor::parse(std::string_view document)
{
    // A longer document is read up to the limit, as if it ended there: its first part is
    // spoken rather than nothing at all.
    const bool tooLarge = document.size() > kMaxDocumentBytes;
    if (tooLarge)
        document = document.substr(0, kMaxDocumentBytes);
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser)
        return std::string("Could not create the SSML parser");
    ParseState state{this, parser, 0, false, std::nullopt};
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onCharacters);
    XML_SetCdataSectionHandler(parser, onCdataStart, onCdataEnd);
    XML_SetEntityDeclHandler(parser, onEntityDeclaration);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

    std::optional<std::string> error;
    if (XML_Parse(parser, document.data(), static_cast<int>(document.size()),
                  tooLarge ? XML_FALSE : XML_TRUE) == XML_STATUS_ERROR) {
        if (state.refusal) {
            error = state.refusal;
        } else {
            error = std::string("SSML is not well-formed: ") +
                    XML_ErrorString(XML_GetErrorCode(parser)) + " at line " +
                    std::to_string(XML_GetCurrentLineNumber(parser));
        }
    }
    XML_ParserFree(parser);
    if (tooLarge && !error)
        error = "SSML document is larger than " + std::to_string(kMaxDocumentBytes) +
                " bytes; only its first part was read";
    return error;
}

void SSMLTextExtractor::elementStarted(std::string_view rawName, const char** attributes)
{
    const std::string name = lower(rawName);
    if (name == "prosody") {
        rawRate = attribute(attributes, "rate");
        rawPitch = attribute(attributes, "pitch");
        rawVolume = attribute(attributes, "volume");
        rate = percent(rawRate, rate, true);
        pitch = pitchValue(rawPitch, pitch);
        volume = volumeValue(rawVolume, volume);
    }
    if (isOneOf(name, kStartBoundaries))
        boundary();
}

void SSMLTextExtractor::characters(std::string_view data)
{
    text.append(data);
}

void SSMLTextExtractor::elementEnded(std::string_view name)
{
    if (isOneOf(lower(name), kEndBoundaries))
        boundary();
}

void SSMLTextExtractor::boundary()
{
    if (!text.empty() && !std::isspace(static_cast<unsigned char>(text.back())))
        text += ' ';
}

std::optional<double> SSMLTextExtractor::number(std::string_view s)
{
    // Keep the numeric characters (any script) and the signs and point; drop the rest.
    std::string kept;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(s.size());
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s.data(), i, length, c);
        const bool numeric = c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
        if (numeric || c == '.' || c == '-' || c == '+')
            kept.append(
                s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    // The whole kept string must be one decimal number; a digit of another script (which
    // no decimal parser reads) makes it unusable.
    if (kept.empty())
        return std::nullopt;
    if (!std::all_of(kept.begin(), kept.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
        }))
        return std::nullopt;
    // Read as in the C locale, a decimal point whatever the process's locale; a leading
    // "+" is a sign, as for strtod.
    const char* first = kept.data();
    const char* last = kept.data() + kept.size();
    if (last - first > 1 && *first == '+' && first[1] != '-' && first[1] != '+')
        ++first;
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (end != last)
        return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Too large, or too small: a whole part other than zeros is the former.
        const std::string whole = kept.substr(0, kept.find('.'));
        const bool large = whole.find_first_of("123456789") != std::string::npos;
        return (kept[0] == '-' ? -1.0 : 1.0) * (large ? HUGE_VAL : 0.0);
    }
    if (error != std::errc())
        return std::nullopt;
    return value;
}

int SSMLTextExtractor::percent(const std::optional<std::string>& raw, int fallback,
                               bool voiceOverScale)
{
    const auto parsed = lowerAndNumber(raw);
    if (!parsed)
        return fallback;
    const auto& [l, n] = *parsed;
    return roundClamp(voiceOverScale && contains(l, "%") ? n * 0.25 : n);
}

int SSMLTextExtractor::pitchValue(const std::optional<std::string>& raw, int fallback)
{
    const auto parsed = lowerAndNumber(raw);
    if (!parsed)
        return fallback;
    const auto& [l, n] = *parsed;
    double v;
    if (contains(l, "st"))
        v = n * 4.166666666666667 * 0.5 + 40;
    else if (contains(l, "%") && (l[0] == '+' || l[0] == '-'))
        v = n * 0.5 + 40;
    else if (contains(l, "%"))
        v = (n - 50) * 0.5 + 40;
    else
        v = n;
    return roundClamp(v);
}

int SSMLTextExtractor::volumeValue(const std::optional<std::string>& raw, int fallback)
{
    const auto parsed = lowerAndNumber(raw);
    if (!parsed)
        return fallback;
    const auto& [l, n] = *parsed;
    if (contains(l, "db"))
        return roundClamp(std::pow(10.0, n / 20) * 100);
    return roundClamp(n);
}

}  // namespace tessera::provider
