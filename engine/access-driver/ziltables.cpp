#include "ziltables.h"

namespace kestzil {

// Rows in the manager's order; the defaults are indexes (speed 100, pitch 120, phrase
// pause 250, volume 100, balance, bass and treble 0, exceptions and anomalies on).
const ParamRow ParamTable[RowCount] = {
    {u"Speed", "SPEED", 691, 10, 0x00010041, 0, 90},
    {u"Pitch", "PITCH", 451, 50, 0x00020041, 1, 70},
    {u"Skim read", "SKIM", 9, 0, 0xFFFF0041, 3, 0},
    {u"Word Pause", "WORDPAUSE", 1001, 0, 0x00040041, 5, 0},
    {u"Phrase Pause", "PHRASEPAUSE", 2001, 0, 0x00050041, 6, 250},
    {u"Voice", "VOICE", 0, 0, 0x000D0043, 7, 0},
    {u"Volume", "VOLUME", 101, 0, 0x00000041, 8, 100},
    {u"Balance", "BALANCE", 201, -100, 0x00080041, 9, 100},
    {u"Bass", "BASS", 201, -100, 0x000B0041, 10, 100},
    {u"Treble", "TREBLE", 201, -100, 0x00090041, 11, 100},
    {u"Language", "LANGUAGE", 0, 0, 0x00070043, 12, 0},
    {u"Exceptions", "EXCEPTIONS", 2, 0, 0xFFFF0042, 15, 1},
    {u"Anomalies", "ANOMALIES", 2, 0, 0xFFFF0042, 16, 1},
};

namespace {

// Engine languages the driver can name; a reported code differs from the engine code
// where one spoken language has several engine codes.
const KnownLanguage KnownLanguages[] = {
    {1, u"U S English", 1},
    {7, u"Russian", 7},
    {1007, u"Russian", 7},
    {20, u"Arabic", 20},
    {27, u"Afrikaans", 27},
    {10027, u"Zulu", 10027},
    {30, u"Greek", 30},
    {31, u"Dutch", 31},
    {33, u"French", 33},
    {34, u"Castilian Spanish", 34},
    {10034, u"Catalan", 10034},
    {36, u"Hungarian", 36},
    {38, u"Serbo-Croat", 38},
    {10038, u"Croatian", 38},
    {39, u"Italian", 39},
    {40, u"Romanian", 40},
    {42, u"Czech", 42},
    {1042, u"Czech", 42},
    {10042, u"Slovak", 10042},
    {11042, u"Slovak", 10042},
    {44, u"UK English", 44},
    {10044, u"Welsh", 10044},
    {45, u"Danish", 45},
    {46, u"Swedish", 46},
    {47, u"Norwegian", 47},
    {48, u"Polish", 48},
    {49, u"German", 49},
    {52, u"Latin American Spanish", 52},
    {55, u"Brazilian Portuguese", 55},
    {60, u"Malay", 60},
    {62, u"Indonesian", 62},
    {64, u"Maori", 64},
    {66, u"Thai", 66},
    {81, u"Japanese", 81},
    {84, u"Vietnamese", 84},
    {86, u"Mandarin Chinese", 86},
    {10086, u"Cantonese", 10086},
    {90, u"Turkish", 90},
    {91, u"Hindi", 91},
    {10091, u"Tamil", 10091},
    {92, u"Urdu", 92},
    {10092, u"Punjabi", 10092},
    {94, u"Telugu", 94},
    {98, u"Iranian", 98},
    {234, u"Hausa", 234},
    {254, u"Swahili", 254},
    {351, u"Portuguese", 351},
    {353, u"Irish", 353},
    {354, u"Icelandic", 354},
    {355, u"Albanian", 355},
    {356, u"Maltese", 356},
    {358, u"Finnish", 358},
    {359, u"Bulgarian", 359},
    {370, u"Lithuanian", 370},
    {371, u"Latvian", 371},
    {372, u"Estonian", 372},
    {386, u"Slovene", 386},
    {880, u"Bengali", 880},
    {972, u"Hebrew", 972},
    {7095, u"Russian", 7},
};
static_assert(std::size(KnownLanguages) == 60);

// Digits, the Latin letters and the 30 accented letters of the Western European languages.
constexpr char16_t LetterSet[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                 u"\u00C4\u00C7\u00C9\u00D1\u00D6\u00DC\u00DF\u00E0\u00E1\u00E2"
                                 u"\u00E4\u00E7\u00E8\u00E9\u00EA\u00EB\u00EC\u00ED\u00EE\u00EF"
                                 u"\u00F1\u00F2\u00F3\u00F4\u00F6\u00F9\u00FA\u00FB\u00FC\u00FF";
constexpr char16_t PunctuationSet[] = u" !',.:;?\u02BC";
constexpr char16_t SymbolSet[] = u"\"#$%&()*+-/<=>@[\\]^_`{|}~";
static_assert(std::size(LetterSet) - 1 == 92);
static_assert(std::size(PunctuationSet) - 1 == 9);
static_assert(std::size(SymbolSet) - 1 == 25);

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

const KnownLanguage* findKnownLanguage(uint32_t engineCode)
{
    for (const KnownLanguage& l : KnownLanguages)
        if (l.engineCode == engineCode)
            return &l;
    return nullptr;
}

std::u16string_view defaultCharSet(CharSetKind kind)
{
    switch (kind) {
    case Letters:
        return LetterSet;
    case Punctuation:
        return PunctuationSet;
    case Symbols:
        return SymbolSet;
    }
    return {};
}

std::u16string decodeDriverText(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\\' && i + 4 < bytes.size()) {
            int unit = 0;
            size_t k = 1;
            for (; k <= 4; ++k) {
                const int d = hexDigit(bytes[i + k]);
                if (d < 0)
                    break;
                unit = unit * 16 + d;
            }
            if (k == 5) {
                out.push_back(static_cast<char16_t>(unit));
                i += 4;
                continue;
            }
        }
        // A backslash without four digits after it stands for itself.
        out.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i])));
    }
    return out;
}

}  // namespace kestzil
