// The application window's content: the voice characteristics that the provider reads
// from the shared settings, the fallback voice, the updater's controls, the manual and the
// speech tester with its voice table. One per window; a new window starts afresh.
#pragma once

#include "service.h"
#include "speechtester.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace tessera::app {

class TesseraVoiceTable;

// A labelled 0 .. 100 slider row over an integer, with the value shown as "N%".
class PercentageSlider : public QWidget {
public:
    PercentageSlider(const QString& label, int value, QWidget* parent = nullptr);

    int value() const { return value_; }
    // Sets the value from the window's side, without a change report.
    void setValue(int value);
    // The slider's floating-point view: reading gives the integer, writing rounds to the
    // nearest integer (halves away from zero) and reports the change.
    double position() const { return value_; }
    void setPosition(double position);

    QString valueText() const;
    QString accessibilityValue() const;
    QSlider* slider() const { return slider_; }

    std::function<void(int)> changed;

private:
    void display(int value);

    int value_;
    QSlider* slider_;
    QLabel* text_;
};

// What a window is made from: the speech system, the application bundle (its version and
// manual) and the updater's settings.
struct ContentEnvironment {
    SpeechSystem* speech = nullptr;
    std::optional<std::filesystem::path> bundle;
    UpdateSettings updateSettings;
};

class ContentView : public QWidget, public UpdatePresenter {
public:
    static constexpr char kDefaultTestText[] = "This is Tessera speaking through VoiceOver.";
    static constexpr char kRefreshFirstMessage[] = "Refresh registered voices before the first test.";
    static constexpr char kRefreshRequestedMessage[] = "Voice registration refresh requested.";
    static constexpr char kUpdateFrequencyKey[] = "updateFrequency";

    explicit ContentView(const ContentEnvironment& environment, QWidget* parent = nullptr);
    ~ContentView() override;

    // The bundle's short version, or "1.0.0".
    std::string currentVersion() const;
    // The system voices other than the product's own, sorted by name as the file browser
    // sorts (case-insensitive, digit runs by value), equal names in the system's order.
    static std::vector<SystemSpeechVoice> fallbackVoices(std::vector<SystemSpeechVoice> voices);
    // The update frequency a stored text stands for: anything unrecognised is daily.
    static TesseraUpdateFrequency frequencyOf(const std::string& raw);

    void saveCharacteristics();

    int intonation() const { return intonation_; }
    int headSize() const { return headSize_; }
    int voicing() const { return voicing_; }
    const std::string& fallbackVoiceIdentifier() const { return fallbackVoiceIdentifier_; }
    const std::string& selectedVoiceIdentifier() const { return selectedVoiceIdentifier_; }
    const std::optional<std::string>& installedUpdateMessage() const { return installedUpdateMessage_; }
    SpeechTester& tester() { return *tester_; }
    TesseraUpdateService& updater() { return *updater_; }

    // UpdatePresenter
    void post(std::function<void()> job) override;
    void showAlert(const std::string& message, const std::string& informative) override;
    size_t showChoice(const std::string& message, const std::string& informative,
                      const std::vector<std::string>& buttons) override;
    void terminateApplication() override;
    void willChange() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildCharacteristics();
    QWidget* buildFallback();
    QWidget* buildUpdates();
    QWidget* buildTest();
    void fillFallbackVoices();
    void characteristicsChanged();
    void testPressed();
    void refresh();

    ContentEnvironment environment_;
    std::unique_ptr<SpeechTester> tester_;
    std::unique_ptr<TesseraUpdateService> updater_;
    std::string updateFrequencyRaw_;
    int intonation_;
    int headSize_;
    int voicing_;
    int rate_ = 50;
    int pitch_ = 50;
    int volume_ = 80;
    std::string testText_ = kDefaultTestText;
    std::string selectedVoiceIdentifier_;
    std::string fallbackVoiceIdentifier_;
    std::string registrationMessage_ = kRefreshFirstMessage;
    std::optional<std::string> installedUpdateMessage_;

    PercentageSlider* intonationSlider_ = nullptr;
    PercentageSlider* headSizeSlider_ = nullptr;
    PercentageSlider* voicingSlider_ = nullptr;
    QComboBox* fallbackPopUp_ = nullptr;
    QComboBox* frequencyPopUp_ = nullptr;
    QPushButton* checkNow_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* installedText_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QLabel* registrationText_ = nullptr;
    QLabel* errorText_ = nullptr;
    TesseraVoiceTable* voiceTable_ = nullptr;
    bool refreshQueued_ = false;
};

}  // namespace tessera::app
