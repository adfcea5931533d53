// The application window on Qt's offscreen platform: the values it writes to the shared
// settings at first start and from its sliders, the fallback voice list's order, the voice
// table's selection, the manual's message, the speech tester's mapping onto utterances
// (checked against the provider's own SSML reader) and a test through the provider to a
// WAV file.
#include "applicationwindow.h"
#include "catalogue.h"
#include "contentview.h"
#include "decimalcomma.h"
#include "defaults.h"
#include "manual.h"
#include "sharedsettings.h"
#include "runtime/launch.h"
#include "speech/ssml.h"
#include "support.h"
#include "voicetable.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

// Under the sanitizers: the font configuration library that Qt loads keeps blocks of its
// caches to the end of the process; they are not the window's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace tessera::app {
namespace {

using testing::TempDir;
using testing::readText;
using testing::testSettings;
using testing::writeText;

// One application object for the window tests of this process, made on first use: on the
// offscreen platform unless one is chosen (the photographs use the X display's).
QApplication& application()
{
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "app_window_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

class FakeSynthesizer : public SpeechSynthesizer {
public:
    void speak(const SpeechUtterance& utterance) override
    {
        spoken.push_back(utterance);
        speaking = true;
    }
    void stopSpeaking() override
    {
        ++stops;
        speaking = false;
    }
    std::vector<SpeechUtterance> spoken;
    bool speaking = false;
    int stops = 0;
};

// The system's speech with a fixed voice list; the provider's voices are listed once the
// system was asked to refresh them.
class FakeSpeech : public SpeechSystem {
public:
    std::vector<SystemSpeechVoice> voices;
    std::vector<SystemSpeechVoice> providerVoices;
    int refreshes = 0;
    FakeSynthesizer* synthesizer = nullptr;

    std::vector<SystemSpeechVoice> speechVoices() override
    {
        auto all = voices;
        if (refreshes > 0)
            all.insert(all.end(), providerVoices.begin(), providerVoices.end());
        return all;
    }
    void updateSpeechVoices() override { ++refreshes; }
    std::unique_ptr<SpeechSynthesizer> makeSynthesizer() override
    {
        auto made = std::make_unique<FakeSynthesizer>();
        synthesizer = made.get();
        return made;
    }
};

SystemSpeechVoice providerVoice(const std::string& identifier)
{
    return {kProviderVoicePrefix + identifier, "Tessera", "en-GB"};
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        application();
        settings_ = testSettings(dir_);
        // No Windows build: the provider's runtime is not started, the fallback voice speaks.
        ::setenv("TESSERA_WIN64_BUILD", (dir_ / "no-windows-build").c_str(), 1);
        ::setenv("TESSERA_WIN32_BUILD", (dir_ / "no-windows-build").c_str(), 1);
        // No automatic check unless a test asks for one.
        UserDefaults().setString(ContentView::kUpdateFrequencyKey, "never");
        speech_.voices = {{"gmw/en-GB-x-rp", "English (Received Pronunciation)", "en-gb"},
                          {"gmw/de", "German", "de"}};
    }

    // A view over the fake speech system, or over `speech` when given.
    std::unique_ptr<ContentView> makeView(std::optional<std::filesystem::path> bundle = {},
                                          SpeechSystem* speech = nullptr)
    {
        ContentEnvironment environment;
        environment.speech = speech ? speech : &speech_;
        environment.bundle = std::move(bundle);
        environment.updateSettings = settings_;
        return std::make_unique<ContentView>(environment);
    }

    nlohmann::json suite() const
    {
        return nlohmann::json::parse(readText(*shared::suitePath()));
    }

    template <class T> static T* child(QWidget& view, const char* name)
    {
        auto* found = view.findChild<QWidget*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return dynamic_cast<T*>(found);
    }

    TempDir dir_;
    UpdateSettings settings_;
    FakeSpeech speech_;
};

TEST_F(WindowTest, FirstStartStoresTheDefaultsAndRemovesTheOldHeadSize)
{
    // Only the key that no part reads is stored before.
    const auto path = *shared::suitePath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeText(path, R"({"headSize": 7})");
    auto view = makeView();
    EXPECT_EQ(child<PercentageSlider>(*view, "Intonation")->value(), 100);
    EXPECT_EQ(child<PercentageSlider>(*view, "Head size")->value(), 50);
    EXPECT_EQ(child<PercentageSlider>(*view, "Voicing")->value(), 100);
    view->show();
    EXPECT_EQ(suite(), nlohmann::json::parse(R"({"intonation": 100, "headSizePercent": 50,
        "voicing": 100, "fallbackVoiceIdentifier": "com.apple.voice.enhanced.en-GB.Kate"})"));
    EXPECT_EQ(speech_.refreshes, 1);
}

TEST_F(WindowTest, StoredValuesAreReadAndWrittenBackUnchanged)
{
    shared::TesseraSharedSettings::saveCharacteristics(0, 100, 0);
    shared::TesseraSharedSettings::setFallbackVoiceIdentifier("gmw/de");
    auto view = makeView();
    view->show();
    EXPECT_EQ(suite(), nlohmann::json::parse(R"({"intonation": 0, "headSizePercent": 100,
        "voicing": 0, "fallbackVoiceIdentifier": "gmw/de"})"));
    EXPECT_EQ(child<QComboBox>(*view, "fallbackVoice")->currentText().toStdString(), "German, de");
}

TEST_F(WindowTest, SliderPositionsRoundHalvesAwayFromZeroAndEveryChangeStoresAllThree)
{
    auto view = makeView();
    view->show();
    auto* headSize = child<PercentageSlider>(*view, "Head size");
    const struct {
        double position;
        int stored;
    } cases[] = {{37.5, 38}, {12.4, 12}, {0.5, 1}, {99.5, 100}, {0.4, 0}};
    for (const auto& c : cases) {
        headSize->setPosition(c.position);
        EXPECT_EQ(view->headSize(), c.stored) << c.position;
        EXPECT_EQ(suite()["headSizePercent"], c.stored) << c.position;
    }
    // The slider itself drives the same path.
    auto* voicing = child<PercentageSlider>(*view, "Voicing");
    voicing->slider()->setValue(80);
    EXPECT_EQ(voicing->valueText().toStdString(), "80%");
    EXPECT_EQ(voicing->accessibilityValue().toStdString(), "80 percent");
    EXPECT_EQ(suite(), nlohmann::json::parse(R"({"intonation": 100, "headSizePercent": 0,
        "voicing": 80, "fallbackVoiceIdentifier": "com.apple.voice.enhanced.en-GB.Kate"})"));

    child<QPushButton>(*view, "restoreDefaults")->click();
    EXPECT_EQ(voicing->value(), 100);
    EXPECT_EQ(suite()["intonation"], 100);
    EXPECT_EQ(suite()["headSizePercent"], 50);
    EXPECT_EQ(suite()["voicing"], 100);
}

TEST_F(WindowTest, FallbackListLeavesOutTheProductsVoicesAndSortsAsTheFileBrowser)
{
    const std::vector<SystemSpeechVoice> voices = {
        {"a", "Voice 10", "en"},  {"b", "voice 2", "en"},
        {"c", "Zoe", "en"},       {kProviderVoicePrefix + std::string("44.2"), "Alpha", "en-GB"},
        {"d", "alice", "fr"},     {"e", "Alice", "de"},
        {"f", "Bob", "en"},       {"x.Tessera.1", "Aaron", "en"},
    };
    std::vector<std::string> order;
    for (const auto& v : ContentView::fallbackVoices(voices))
        order.push_back(v.identifier);
    // "tessera" is looked for case-sensitively; "alice" and "Alice" compare equal and keep
    // the system's order.
    EXPECT_EQ(order, (std::vector<std::string>{"x.Tessera.1", "d", "e", "f", "b", "a", "c"}));
}

TEST_F(WindowTest, FallbackPopUpStoresTheChosenVoiceAndKeepsAStoredOneWhenItHasNoRows)
{
    auto view = makeView();
    view->show();
    auto* popUp = child<QComboBox>(*view, "fallbackVoice");
    ASSERT_EQ(popUp->count(), 2);
    EXPECT_EQ(popUp->itemText(0).toStdString(), "English (Received Pronunciation), en-gb");
    EXPECT_EQ(popUp->currentIndex(), -1);  // the stored default is not installed
    popUp->setCurrentIndex(1);
    emit popUp->activated(1);
    EXPECT_EQ(suite()["fallbackVoiceIdentifier"], "gmw/de");

    speech_.voices = {providerVoice("44.2")};
    auto second = makeView();
    second->show();
    EXPECT_EQ(child<QComboBox>(*second, "fallbackVoice")->count(), 0);
    EXPECT_EQ(suite()["fallbackVoiceIdentifier"], "gmw/de");
}

TEST_F(WindowTest, UpdateFrequencyAtShowingTreatsUnknownTextsAsDaily)
{
    // The last check two hours ago: an hourly check is due, a daily one is not.
    UserDefaults().setDate(TesseraUpdateService::kLastCheckKey, settings_.now() - 7200);
    const struct {
        const char* raw;
        bool checks;
    } cases[] = {{"hourly", true}, {"daily", false}, {"weekly", false}, {"never", false}};
    for (const auto& c : cases) {
        UserDefaults().setString(ContentView::kUpdateFrequencyKey, c.raw);
        auto view = makeView();
        view->show();
        EXPECT_EQ(view->updater().isBusy(), c.checks) << c.raw;
        EXPECT_EQ(child<QPushButton>(*view, "checkNow")->isEnabled(), !c.checks) << c.raw;
        EXPECT_EQ(UserDefaults().string(ContentView::kUpdateFrequencyKey), c.raw);
    }
}

TEST_F(WindowTest, VoiceTableSelectsTheDefaultVoiceAndNeverLosesItsSelection)
{
    auto view = makeView();
    view->show();
    auto* table = child<TesseraVoiceTable>(*view, "voiceTable");
    const auto& voices = shared::tesseraVoices();
    ASSERT_EQ(table->rowCount(), static_cast<int>(voices.size()));
    EXPECT_FALSE(table->horizontalHeader()->isVisible());
    const auto& fallback = shared::defaultTesseraVoice();
    EXPECT_EQ(table->selectedIdentifier(), fallback.identifier);
    EXPECT_EQ(view->selectedVoiceIdentifier(), fallback.identifier);
    const int defaultRow = table->rowOf(fallback.identifier);
    EXPECT_EQ(table->item(defaultRow, 0)->text().toStdString(),
              fallback.voiceName + ", " + fallback.language);
    EXPECT_TRUE(table->viewport()->rect().intersects(table->visualItemRect(table->item(defaultRow, 0))));

    // A click on another row selects it for the test; a Control-click on the selected row
    // does not clear it.
    const auto click = [&](int row, Qt::KeyboardModifiers modifiers) {
        table->scrollToItem(table->item(row, 0));
        const QPoint at = table->visualItemRect(table->item(row, 0)).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, table->viewport()->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, modifiers);
        QMouseEvent release(QEvent::MouseButtonRelease, at, table->viewport()->mapToGlobal(at),
                            Qt::LeftButton, Qt::NoButton, modifiers);
        QApplication::sendEvent(table->viewport(), &press);
        QApplication::sendEvent(table->viewport(), &release);
    };
    click(0, Qt::NoModifier);
    EXPECT_EQ(view->selectedVoiceIdentifier(), voices[0].identifier);
    click(0, Qt::ControlModifier);
    EXPECT_EQ(view->selectedVoiceIdentifier(), voices[0].identifier);
    EXPECT_EQ(table->selectedIdentifier(), voices[0].identifier);

    // Typed letters select the first voice whose "name language" starts with them, in any
    // case; the comma of the row's text is not part of it.
    table->keyboardSearch(QStringLiteral("mads d"));
    const int mads = table->rowOf(view->selectedVoiceIdentifier());
    EXPECT_EQ(table->item(mads, 0)->text().toStdString(), "Mads, da-DK");
    table->keyboardSearch(QString());
    click(0, Qt::NoModifier);

    // From the window's side: an unknown identifier changes nothing.
    table->setSelectedIdentifier("com.kvt.tesseramac.embedded.voice.999.0");
    EXPECT_EQ(table->selectedIdentifier(), voices[0].identifier);
    table->setSelectedIdentifier(voices[5].identifier);
    EXPECT_EQ(view->selectedVoiceIdentifier(), voices[5].identifier);
}

TEST_F(WindowTest, MissingManualShowsItsMessageAndAPresentOneIsFound)
{
    const std::filesystem::path bundle = dir_ / "Tessera Embedded for Mac.app";
    std::filesystem::create_directories(bundle / "Contents/Resources");
    UserDefaults().setString(TesseraUpdateService::kInstalledVersionKey, "1.2.0");
    auto view = makeView(bundle);
    view->show();
    auto* message = child<QLabel>(*view, "installedUpdateMessage");
    EXPECT_TRUE(message->isVisibleTo(view.get()));
    EXPECT_EQ(message->text().left(22).toStdString(), "Version 1.2.0 was inst");
    child<QPushButton>(*view, "openManual")->click();
    EXPECT_EQ(message->text().toStdString(), "The manual could not be found in this installation.");
    EXPECT_TRUE(message->isVisibleTo(view.get()));
    // The next showing replaces it with the updater's message, none now.
    view->hide();
    view->show();
    EXPECT_FALSE(message->isVisibleTo(view.get()));
    EXPECT_FALSE(TesseraHelp::manualFile(std::nullopt));

    writeText(bundle / "Contents/Resources/Manual.html", "<html></html>");
    EXPECT_EQ(TesseraHelp::manualFile(bundle), bundle / "Contents/Resources/Manual.html");
}

TEST_F(WindowTest, VersionComesFromTheBundleElse100)
{
    const std::filesystem::path bundle = dir_ / "App.app";
    std::filesystem::create_directories(bundle / "Contents");
    EXPECT_EQ(makeView(bundle)->currentVersion(), "1.0.0");
    writeText(bundle / "Contents/Info.json", R"({"CFBundleShortVersionString": 2})");
    EXPECT_EQ(makeView(bundle)->currentVersion(), "1.0.0");
    writeText(bundle / "Contents/Info.json", R"({"CFBundleShortVersionString": "2.3.4"})");
    EXPECT_EQ(makeView(bundle)->currentVersion(), "2.3.4");
}

TEST_F(WindowTest, TestButtonNeedsARegisteredVoiceAndStopsWhileSpeaking)
{
    speech_.providerVoices = {providerVoice(shared::defaultTesseraVoice().identifier)};
    speech_.voices.push_back({"other" + shared::defaultTesseraVoice().identifier, "Near miss", "en"});
    auto view = makeView();
    auto* button = child<QPushButton>(*view, "testVoice");
    auto* error = child<QLabel>(*view, "testError");
    // Not yet refreshed: only a name that ends with the identifier without a dot is there.
    button->click();
    EXPECT_EQ(error->text().toStdString(),
              "The selected Tessera voice is not registered yet. Refresh the voices and try again.");
    EXPECT_FALSE(view->tester().isSpeaking());
    EXPECT_TRUE(speech_.synthesizer->spoken.empty());

    child<QPushButton>(*view, "refreshVoices")->click();
    EXPECT_EQ(child<QLabel>(*view, "registrationMessage")->text().toStdString(),
              "Voice registration refresh requested.");
    button->click();
    ASSERT_EQ(speech_.synthesizer->spoken.size(), 1u);
    const auto& spoken = speech_.synthesizer->spoken[0];
    EXPECT_EQ(spoken.voice.identifier, speech_.providerVoices[0].identifier);
    EXPECT_EQ(spoken.text, "This is Tessera speaking through VoiceOver.");
    EXPECT_FLOAT_EQ(spoken.rate, kDefaultSpeechRate);
    EXPECT_FLOAT_EQ(spoken.pitchMultiplier, 1.0f);
    EXPECT_FLOAT_EQ(spoken.volume, 0.8f);
    EXPECT_FALSE(error->isVisibleTo(view.get()));
    EXPECT_EQ(button->text().toStdString(), "Stop");

    const int stops = speech_.synthesizer->stops;
    button->click();
    EXPECT_EQ(speech_.synthesizer->stops, stops + 1);
    EXPECT_FALSE(speech_.synthesizer->speaking);
    EXPECT_EQ(button->text().toStdString(), "Test Voice");
    EXPECT_EQ(speech_.synthesizer->spoken.size(), 1u);
}

TEST(SpeechTester, FindsTheFirstVoiceWhoseIdentifierIsTheRequestedOneOrEndsWithDotAndIt)
{
    // "xcom.v.44.2" ends with "com.v.44.2" but has no dot just before it; the exact
    // match comes after a dotted suffix match in the system's list.
    const std::vector<SystemSpeechVoice> voices = {
        {"xcom.v.44.2", "first", ""}, {"p.com.v.44.2", "second", ""}, {"com.v.44.2", "third", ""}};
    const struct {
        const char* identifier;
        const char* found;
    } cases[] = {{"com.v.44.2", "second"}, {"xcom.v.44.2", "first"}, {"v.44.2", "first"},
                 {"m.v.44.2", nullptr},     {"com.v.44", nullptr},     {"", nullptr}};
    for (const auto& c : cases) {
        const auto voice = SpeechTester::findVoice(voices, c.identifier);
        if (c.found) {
            ASSERT_TRUE(voice) << c.identifier;
            EXPECT_EQ(voice->name, c.found) << c.identifier;
        } else {
            EXPECT_FALSE(voice) << c.identifier;
        }
    }
}

void checkTheProviderScales()
{
    // The provider's SSML reader is the reference: the rate percentages 0, 50 and 100 are
    // its 0, 50 and 100; multiplier 1 is its default pitch (40), each octave 25 steps.
    const struct {
        int rate, pitch, volume;
        float utteranceRate, multiplier;
        int providerRate, providerPitch, providerVolume;
    } cases[] = {
        {0, 0, 0, kMinimumSpeechRate, 0.5f, 0, 15, 0},
        {25, 50, 80, 0.25f, 1.0f, 25, 40, 80},
        {50, 51, 100, kDefaultSpeechRate, 1.02f, 50, 41, 100},
        {75, 75, 50, 0.75f, 1.5f, 75, 55, 50},
        {100, 100, 100, kMaximumSpeechRate, 2.0f, 100, 65, 100},
        {150, 120, 100, kMaximumSpeechRate, 2.0f, 100, 65, 100},
        {-5, -3, 100, kMinimumSpeechRate, 0.5f, 0, 15, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_FLOAT_EQ(SpeechTester::utteranceRate(c.rate), c.utteranceRate);
        EXPECT_FLOAT_EQ(SpeechTester::pitchMultiplier(c.pitch), c.multiplier);
        SpeechUtterance utterance;
        utterance.text = "a <b> & c";
        utterance.rate = SpeechTester::utteranceRate(c.rate);
        utterance.pitchMultiplier = SpeechTester::pitchMultiplier(c.pitch);
        utterance.volume = static_cast<float>(c.volume) / 100.0f;
        provider::SSMLTextExtractor extractor;
        EXPECT_FALSE(extractor.parse(utteranceSSML(utterance)));
        EXPECT_EQ(extractor.text, "a <b> & c");
        EXPECT_EQ(extractor.rate, c.providerRate);
        EXPECT_EQ(extractor.pitch, c.providerPitch);
        EXPECT_EQ(extractor.volume, c.providerVolume);
    }
}

TEST(SpeechTester, RatePitchAndVolumeReachTheProviderAsItsOwnScale)
{
    checkTheProviderScales();
}

// Under a locale that writes a decimal comma the window's values still reach the provider
// as they are (the rate 50 and volume 80 are not read as 100 and 100).
TEST(SpeechTester, RatePitchAndVolumeReachTheProviderUnderADecimalCommaLocale)
{
    const tessera::testing::DecimalCommaLocale locale;
    ASSERT_TRUE(locale.active());
    checkTheProviderScales();
}

// Presses the speech tester's button of `view` and waits for the utterance to end; the
// samples of the float WAV of the provider's format it wrote to `wav`.
void pressTestButton(ContentView& view, const std::string& wav, std::vector<float>& samples)
{
    auto* button = view.findChild<QPushButton*>(QStringLiteral("testVoice"));
    ASSERT_NE(button, nullptr);
    std::filesystem::remove(wav);
    button->click();
    ASSERT_EQ(button->text().toStdString(), "Stop") << view.tester().errorMessage().value_or("");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (view.tester().isSpeaking() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    ASSERT_FALSE(view.tester().isSpeaking());
    EXPECT_EQ(button->text().toStdString(), "Test Voice");
    const std::string data = readText(wav);
    EXPECT_EQ(data.compare(0, 4, "RIFF"), 0);
    const std::size_t chunk = data.find("data", 12);
    ASSERT_NE(chunk, std::string::npos);
    const std::size_t start = chunk + 8;
    ASSERT_GT(data.size(), start + 22050u);
    samples.resize((data.size() - start) / 4);
    std::memcpy(samples.data(), data.data() + start, samples.size() * 4);
}

float peakOf(const std::vector<float>& samples)
{
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::abs(s));
    return peak;
}

TEST_F(WindowTest, TestButtonSpeaksThroughTheProviderToAFile)
{
    const std::string wav = dir_ / "test.wav";
    ProviderSpeechSystem speech(postToUserInterface, wav);
    const auto made = makeView({}, &speech);
    ContentView& view = *made;
    view.show();  // registers the provider's voices
    std::vector<float> samples;
    ASSERT_NO_FATAL_FAILURE(pressTestButton(view, wav, samples));
    // Audible samples: the fallback voice spoke at the window's volume of 80%.
    EXPECT_GT(peakOf(samples), 0.05f);
    EXPECT_LE(peakOf(samples), 1.0f);
}

// The tester's sound once the provider's runtime has started in the process: the launch
// entry sets SDL's audio driver to "dummy" for the emulated system, process-wide; the
// window still plays on the device SDL chose at its start (here the disk writer, so that
// the test can hear it), and the tester's Stop never waits for the utterance's end.
TEST_F(WindowTest, TheTestersSoundKeepsItsDeviceOnceTheRuntimeHasStarted)
{
    const std::string raw = dir_ / "device.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    std::atomic<int> reports{0};
    auto post = [&](std::function<void()> job) {
        job();
        reports.fetch_add(1);
    };
    ProviderSpeechSystem speech(post, "");

    // A launch as the runtime makes it, with a back-end that ends at once.
    std::promise<int> ended;
    provider::setStillroomMain([](int, const char* const*) { return 0; });
    provider::startStillroom(dir_ / "root", dir_ / "root.zip", dir_ / "", "ipc-1",
                             [&](int result) { ended.set_value(result); });
    EXPECT_EQ(ended.get_future().get(), 0);
    provider::setStillroomMain({});
    EXPECT_STREQ(std::getenv("SDL_AUDIODRIVER"), "dummy");

    const auto synthesizer = speech.makeSynthesizer();
    std::atomic<bool> finished{false};
    synthesizer->didFinish = [&] { finished = true; };
    SpeechUtterance utterance;
    utterance.text = "Hello";
    utterance.voice = {std::string(kProviderVoicePrefix) + "com.kvt.tesseramac.embedded.voice.44.2",
                       "", "en-GB"};
    synthesizer->speak(utterance);
    while (reports.load() == 0)
        std::this_thread::yield();
    EXPECT_TRUE(finished);
    std::error_code error;
    EXPECT_GT(std::filesystem::file_size(raw, error), 4000u) << raw;

    // Stop returns at once, whatever the utterance is doing.
    synthesizer->speak(utterance);
    synthesizer->stopSpeaking();
    ::unsetenv("SDL_AUDIODRIVER");
}

// The tester through the provider's embedded runtime: the guest host program under wine64
// with the Windows build named by TESSERA_WIN64_BUILD (window_wine_test.sh runs it with
// the win64 build's artefacts).
class WindowOverWine64 : public WindowTest {
protected:
    void SetUp() override
    {
        const char* windows = std::getenv("TESSERA_WIN64_BUILD");
        const std::string build = windows ? windows : "";
        WindowTest::SetUp();
        if (build.empty())
            GTEST_SKIP() << "no TESSERA_WIN64_BUILD";
        ::setenv("TESSERA_WIN64_BUILD", build.c_str(), 1);
    }
};

TEST_F(WindowOverWine64, DISABLED_TestButtonSpeaksThroughOneRuntimeForTheWindowsLife)
{
    const char* caches = std::getenv("XDG_CACHE_HOME");
    ASSERT_TRUE(caches);
    const std::string log = std::string(caches) + "/tessera-provider.log";
    const std::string wav = dir_ / "test.wav";
    ProviderSpeechSystem speech(postToUserInterface, wav);
    const auto made = makeView({}, &speech);
    ContentView& view = *made;
    view.show();
    for (int press = 0; press < 2; ++press) {
        std::vector<float> samples;
        ASSERT_NO_FATAL_FAILURE(pressTestButton(view, wav, samples)) << "press " << press;
        EXPECT_GT(peakOf(samples), 0.05f) << "press " << press;
    }
    // The engine spoke both times, through the one runtime started on the first press.
    const std::string text = readText(log);
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Embedded runtime startup requested"), 1u) << text;
    EXPECT_EQ(count("Embedded runtime initialized with"), 1u) << text;
    EXPECT_EQ(count("Synthesis failed"), 0u) << text;
    EXPECT_EQ(count("Selected fallback voice"), 0u) << text;
}

// Photographs of the window and its dialogs on a real X display, taken with xwd into
// $TESSERA_WINDOW_PHOTOS; photo_window.py runs this under a virtual display and keeps
// them as PNG files.
class WindowPhotos : public WindowTest {
protected:
    void settle(int milliseconds = 400)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
    }
    void photo(const std::string& name)
    {
        settle();
        shoot(name);
    }
    // The whole screen, or one window: dialogs, pop-ups and menus are photographed by
    // their own windows, which the root window's picture of the virtual display leaves
    // black.
    static void shoot(const std::string& name, WId window = 0)
    {
        const std::string command =
            std::string("xwd -silent ") +
            (window ? "-id " + std::to_string(window) : std::string("-root")) + " -out '" +
            std::getenv("TESSERA_WINDOW_PHOTOS") + "/" + name + ".xwd'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    // Runs `open` (which shows a modal dialog) and photographs the dialog once its own
    // event loop has drawn it, then dismisses it.
    void photoDialog(const std::string& name, const std::function<void()>& open)
    {
        bool done = false;
        std::function<void()> poll = [&] {
            if (auto* dialog = QApplication::activeModalWidget()) {
                QTimer::singleShot(1000, dialog, [&, dialog] {
                    shoot(name, dialog->winId());
                    dialog->close();
                    done = true;
                });
            } else {
                QTimer::singleShot(100, poll);
            }
        };
        QTimer::singleShot(100, poll);
        open();
        EXPECT_TRUE(done) << name;
    }
};

TEST_F(WindowPhotos, DISABLED_WindowAndDialogs)
{
    ASSERT_TRUE(std::getenv("TESSERA_WINDOW_PHOTOS"));
    ProviderSpeechSystem speech(postToUserInterface, dir_ / "photo.wav");
    ContentEnvironment environment;
    environment.speech = &speech;
    environment.bundle = dir_ / "Tessera Embedded for Mac.app";
    environment.updateSettings = settings_;
    auto* window = newApplicationWindow(environment);
    window->move(0, 0);
    window->show();
    auto& view = *dynamic_cast<ContentView*>(window->centralWidget());
    photo("window");

    // The messages: the manual is missing from this bundle, the update check fails.
    child<QPushButton>(view, "openManual")->click();
    photoDialog("alert-check-failed", [&] {
        child<QPushButton>(view, "checkNow")->click();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (view.updater().isBusy() && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    });
    // A product voice the system does not list yet.
    view.tester().speak("x", "com.kvt.tesseramac.embedded.voice.999.0", 50, 50, 80);
    photo("window-messages");

    TesseraUpdateManifest manifest;
    manifest.version = "1.2.0";
    manifest.notes = "Faster start of the speech engine and two new Welsh voices.";
    photoDialog("confirm-update", [&] { view.updater().confirmUpdate(manifest); });

    auto* fallback = child<QComboBox>(view, "fallbackVoice");
    fallback->showPopup();
    settle();
    shoot("fallback-pop-up", fallback->view()->window()->winId());
    fallback->hidePopup();
    auto* frequency = child<QComboBox>(view, "updateFrequency");
    frequency->showPopup();
    settle();
    shoot("frequency-pop-up", frequency->view()->window()->winId());
    frequency->hidePopup();
    auto* help = window->menuBar()->actions().last()->menu();
    help->popup(window->mapToGlobal(QPoint(40, 20)));
    settle();
    shoot("help-menu", help->winId());
    help->close();
    window->close();
    settle();
}

}  // namespace
}  // namespace tessera::app
