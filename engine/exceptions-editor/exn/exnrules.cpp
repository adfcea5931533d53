#include "exnrules.h"

namespace qen::exn {

bool fitsLimits(const ExceptionRule& rule)
{
    return !rule.target.empty() && rule.target.size() <= MaxTarget &&
           rule.replacement.size() <= MaxReplacement && rule.type <= WholeWord;
}

std::u16string displayLine(const ExceptionRule& rule)
{
    auto cut = [](const std::u16string& s, size_t n) {
        return s.size() > n ? s.substr(0, n) + u"..." : s;
    };
    return cut(rule.target, 12) + u"\t" + cut(rule.replacement, 20);
}

bool allowedText(const std::u16string& text, const AllowedCharacters& allowed)
{
    if (!allowed)
        return true;
    for (char16_t c : text)
        if (allowed->find(c) == std::u16string::npos)
            return false;
    return true;
}

bool matchesSearch(const ExceptionRule& rule, const std::u16string& target,
                   const std::u16string& replacement, bool whole)
{
    if (target.empty() && replacement.empty())
        return false;
    auto holds = [whole](const std::u16string& field, const std::u16string& text) {
        if (text.empty())
            return true;
        return whole ? field == text : field.find(text) != std::u16string::npos;
    };
    return holds(rule.target, target) && holds(rule.replacement, replacement);
}

size_t findRule(const std::vector<ExceptionRule>& list, size_t from, const std::u16string& target,
                const std::u16string& replacement, bool whole)
{
    for (size_t i = from; i < list.size(); ++i)
        if (matchesSearch(list[i], target, replacement, whole))
            return i;
    return size_t(-1);
}

bool isDuplicate(const std::vector<ExceptionRule>& list, const ExceptionRule& rule, size_t skip)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (i != skip && list[i].type == rule.type &&
            matchesSearch(list[i], rule.target, u"", true))
            return true;
    return false;
}

}  // namespace qen::exn
