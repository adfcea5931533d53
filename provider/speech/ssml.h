// The SSML text extractor: collects a request's character data as plain text, puts word
// boundaries at the edges of a few structural elements and turns the attributes of
// "prosody" elements into rate, pitch and volume on a 0 .. 100 scale.
//
// SSML is outside input, so the parser refuses entity declarations (no expansion at all)
// and nesting deeper than kMaxDepth, each with a clear message, and reads no more than the
// first kMaxDocumentBytes of a document (the text up to there is spoken, and the rest is
// said to be left out); what was gathered before the stop is kept.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessera::provider {

class SSMLTextExtractor {
public:
    static constexpr std::size_t kMaxDocumentBytes = 1 << 20;
    static constexpr int kMaxDepth = 64;

    std::string text;
    int rate = 50;
    int pitch = 40;
    int volume = 100;
    std::optional<std::string> rawRate;
    std::optional<std::string> rawPitch;
    std::optional<std::string> rawVolume;

    // Runs the XML parser over the document with this extractor as its delegate. Returns
    // none when the whole document was read, else why the parser stopped (malformed,
    // refused or too large); the text and values gathered up to the stop stay in place.
    std::optional<std::string> parse(std::string_view document);

    // Parser callbacks (the element names as the parser reports them, no namespace
    // processing; attributes as expat's name/value array).
    void elementStarted(std::string_view name, const char** attributes);
    void characters(std::string_view data);
    void elementEnded(std::string_view name);

    // Ends the current word: one space unless the text is empty or already ends in white space.
    void boundary();

    static std::optional<double> number(std::string_view s);
    static int percent(const std::optional<std::string>& raw, int fallback, bool voiceOverScale);
    static int pitchValue(const std::optional<std::string>& raw, int fallback);
    static int volumeValue(const std::optional<std::string>& raw, int fallback);
};

}  // namespace tessera::provider
