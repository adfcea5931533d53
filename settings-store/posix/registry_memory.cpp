// A registry held in memory by the process, for builds without the Windows registry.
#include "settings-store/registry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace qen::platform::registry {

namespace {

struct Value {
    uint32_t type;
    std::vector<uint8_t> data;
};

std::u16string folded(const char16_t* s)
{
    std::u16string out;
    for (; *s; ++s)
        out += (*s >= u'A' && *s <= u'Z') ? static_cast<char16_t>(*s - u'A' + u'a') : *s;
    while (!out.empty() && out.back() == u'\\')
        out.pop_back();
    return out;
}

std::mutex lock;
std::map<std::u16string, std::map<std::u16string, Value>> keys;

}  // namespace

bool keyExists(const char16_t* key)
{
    std::lock_guard<std::mutex> guard(lock);
    return keys.count(folded(key)) != 0;
}

bool createKey(const char16_t* key)
{
    std::lock_guard<std::mutex> guard(lock);
    const std::u16string path = folded(key);
    if (path.empty())
        return false;
    for (size_t at = path.find(u'\\'); at != std::u16string::npos; at = path.find(u'\\', at + 1))
        keys[path.substr(0, at)];
    keys[path];
    return true;
}

bool deleteKey(const char16_t* key)
{
    std::lock_guard<std::mutex> guard(lock);
    const std::u16string path = folded(key);
    const std::u16string below = path + u'\\';
    for (auto it = keys.begin(); it != keys.end();) {
        if (it->first == path || it->first.compare(0, below.size(), below) == 0)
            it = keys.erase(it);
        else
            ++it;
    }
    return true;
}

bool readValue(const char16_t* key, const char16_t* name, std::vector<uint8_t>& data,
               uint32_t& type)
{
    std::lock_guard<std::mutex> guard(lock);
    const auto k = keys.find(folded(key));
    if (k == keys.end())
        return false;
    const auto v = k->second.find(folded(name));
    if (v == k->second.end())
        return false;
    data = v->second.data;
    type = v->second.type;
    return true;
}

bool writeValue(const char16_t* key, const char16_t* name, uint32_t type, const void* data,
                size_t size)
{
    std::lock_guard<std::mutex> guard(lock);
    const auto k = keys.find(folded(key));
    if (k == keys.end())
        return false;
    Value& v = k->second[folded(name)];
    v.type = type;
    v.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return true;
}

void resetForTests()
{
    std::lock_guard<std::mutex> guard(lock);
    keys.clear();
}

}  // namespace qen::platform::registry
