#include "platform/locale.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qen::platform {

namespace {

std::atomic<uint32_t> lcidOverride{0};

#ifndef _WIN32
// The POSIX locale names of the languages most often met, with their Windows ids; a
// language alone ("de") takes its first row.
struct LocaleRow {
    const char* name;
    uint16_t lcid;
};
constexpr LocaleRow localeRows[] = {
    {"en_GB", 2057}, {"en_US", 1033}, {"en_AU", 3081}, {"en_CA", 4105}, {"en_IE", 6153},
    {"en_NZ", 5129}, {"de_DE", 1031}, {"de_CH", 2055}, {"de_AT", 3079}, {"fr_FR", 1036},
    {"fr_BE", 2060}, {"fr_CA", 3084}, {"fr_CH", 4108}, {"es_ES", 3082}, {"es_MX", 2058},
    {"it_IT", 1040}, {"nl_NL", 1043}, {"nl_BE", 2067}, {"pt_PT", 2070}, {"pt_BR", 1046},
    {"da_DK", 1030}, {"sv_SE", 1053}, {"nb_NO", 1044}, {"fi_FI", 1035}, {"pl_PL", 1045},
    {"cs_CZ", 1029}, {"sk_SK", 1051}, {"hu_HU", 1038}, {"ru_RU", 1049}, {"uk_UA", 1058},
    {"el_GR", 1032}, {"tr_TR", 1055}, {"ja_JP", 1041}, {"ko_KR", 1042}, {"zh_CN", 2052},
    {"zh_TW", 1028}, {"he_IL", 1037}, {"ar_SA", 1025}, {"cy_GB", 1106}, {"af_ZA", 1078},
};

uint32_t lcidFromEnvironment()
{
    const char* value = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        value = std::getenv(name);
        if (value && *value)
            break;
    }
    if (!value || !*value)
        return 2057;
    const std::string locale(value, std::strcspn(value, ".@"));
    for (const LocaleRow& row : localeRows)
        if (locale == row.name)
            return row.lcid;
    const std::string language = locale.substr(0, locale.find('_'));
    for (const LocaleRow& row : localeRows)
        if (language == std::string(row.name, 2))
            return row.lcid;
    return 2057;
}
#endif

}  // namespace

uint32_t userDefaultLcid()
{
    if (const uint32_t v = lcidOverride.load())
        return v;
#ifdef _WIN32
    return GetUserDefaultLCID();
#else
    return lcidFromEnvironment();
#endif
}

void setUserLcidForTests(uint32_t lcid)
{
    lcidOverride.store(lcid);
}

}  // namespace qen::platform
