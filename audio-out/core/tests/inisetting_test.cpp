#include "inisetting.h"

#include <gtest/gtest.h>

namespace audioout {
namespace {

TEST(IniSetting, FindsTheKeyInItsSectionOnly)
{
    std::string text = "[Other]\r\nWOOutputDev=Wrong\r\n[tts]\r\nSampleRate=22050\r\n"
                       "wooutputdev = Line Out (USB)\r\n";
    std::string value;
    ASSERT_TRUE(findIniValue(text, "TTS", "WOOutputDev", value));
    EXPECT_EQ(value, "Line Out (USB)");
    EXPECT_FALSE(findIniValue(text, "TTS", "DSOutputDev", value));
    EXPECT_STREQ(iniKeyOf("DirectSound Dev Name"), "DSOutputDev");
    EXPECT_EQ(iniKeyOf("Sample Rate"), nullptr);
}

}  // namespace
}  // namespace audioout
