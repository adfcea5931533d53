#include "textmarks.h"

#include "settings-store/utf16.h"
#include "source.h"

#include <stdexcept>

namespace qentool {

MarkedText takeMarks(const std::string& argument, bool escapes)
{
    MarkedText out;
    std::string plain;
    auto flush = [&] {
        out.text += escapes ? parseChars(plain) : qen::fromUtf8(plain);
        plain.clear();
    };
    size_t i = 0;
    while (i < argument.size()) {
        const bool backslash = argument[i] == '\\';
        if (backslash && i + 1 < argument.size() && argument[i + 1] == 'p') {
            const size_t equals = argument.find('=', i + 2);
            const size_t end = equals == std::string::npos ? equals : argument.find('\\', equals);
            if (end == std::string::npos)
                throw std::invalid_argument("a parameter mark reads \\pN=V\\");
            flush();
            qen::TtsMark mark{};
            try {
                mark.param = static_cast<uint32_t>(
                    parseNumber(argument.substr(i + 2, equals - i - 2), 0, qen::param::Count - 1));
                mark.value = static_cast<int32_t>(parseNumber(
                    argument.substr(equals + 1, end - equals - 1), INT32_MIN, INT32_MAX));
            } catch (const std::invalid_argument& e) {
                throw std::invalid_argument(std::string("parameter mark: ") + e.what());
            }
            mark.textPos = static_cast<uint32_t>(out.text.size());
            out.marks.push_back(mark);
            i = end + 1;
            continue;
        }
        // An escape of the source notation stays whole (its backslash is no mark's end).
        const size_t n = !escapes || !backslash                              ? 1
                         : i + 1 < argument.size() && argument[i + 1] == 'u' ? 6
                                                                             : 2;
        plain += argument.substr(i, n);
        i += n;
    }
    flush();
    return out;
}

}  // namespace qentool
