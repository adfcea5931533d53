#include "contentview.h"

#include "bundle.h"
#include "catalogue.h"
#include "defaults.h"
#include "manual.h"
#include "sharedsettings.h"
#include "voicetable.h"

#include <QCollator>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tessera::app {

using shared::TesseraSharedSettings;

namespace {

constexpr int kWindowWidth = 660;
constexpr int kWindowHeight = 920;

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

QLabel* secondaryText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QGroupBox* section(const QString& header, QWidget* parent)
{
    auto* box = new QGroupBox(header, parent);
    QFont font = box->font();
    font.setBold(true);
    box->setFont(font);
    return box;
}

// Children of a section keep the normal weight of the window.
QFormLayout* sectionForm(QGroupBox* box)
{
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return form;
}

void normalWeight(QWidget* container)
{
    for (auto* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QFont font = child->font();
        font.setBold(false);
        child->setFont(font);
    }
}

struct ButtonSpec {
    const char* name;
    const char* title;
};

struct ButtonRow {
    QWidget* row;
    QPushButton* first;
    QPushButton* second;
};

// A horizontal row, vertically centred, of two buttons at their natural width.
ButtonRow buttonRow(QWidget* parent, ButtonSpec first, ButtonSpec second)
{
    auto* widget = new QWidget(parent);
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    ButtonRow made{widget, nullptr, nullptr};
    for (auto [spec, button] : {std::pair{first, &made.first}, std::pair{second, &made.second}}) {
        *button = new QPushButton(QString::fromUtf8(spec.title), widget);
        (*button)->setObjectName(QString::fromUtf8(spec.name));
        row->addWidget(*button, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    return made;
}

}  // namespace

// ---- PercentageSlider -----------------------------------------------------------------

PercentageSlider::PercentageSlider(const QString& label, int value, QWidget* parent)
    : QWidget(parent), value_(value)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, 100);
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    slider_->setAccessibleName(label);
    text_ = new QLabel(this);
    text_->setFixedWidth(48);
    text_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Equal-width digits, so the text does not move as the value changes.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(text_->font().pointSizeF());
    text_->setFont(digits);
    // The value text is part of the row's accessibility value, not an element of its own.
    text_->setAccessibleName(QString());
    text_->setAccessibleDescription(QString());
    text_->setAttribute(Qt::WA_MacShowFocusRect, false);
    row->addWidget(slider_, 1, Qt::AlignVCenter);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    setAccessibleName(label);
    setObjectName(label);
    display(value_);
    QObject::connect(slider_, &QSlider::valueChanged, this,
                     [this](int position) { setPosition(position); });
}

void PercentageSlider::display(int value)
{
    const QSignalBlocker quiet(slider_);
    slider_->setValue(value);
    text_->setText(valueText());
    setAccessibleDescription(accessibilityValue());
}

void PercentageSlider::setValue(int value)
{
    value_ = value;
    display(value);
}

void PercentageSlider::setPosition(double position)
{
    const int value = static_cast<int>(std::lround(position));
    if (value == value_)
        return;
    setValue(value);
    if (changed)
        changed(value);
}

QString PercentageSlider::valueText() const
{
    return QString::number(value_) + QStringLiteral("%");
}

QString PercentageSlider::accessibilityValue() const
{
    return QString::number(value_) + QStringLiteral(" percent");
}

// ---- ContentView ----------------------------------------------------------------------

ContentView::ContentView(const ContentEnvironment& environment, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      tester_(std::make_unique<SpeechTester>(*environment.speech)),
      updater_(std::make_unique<TesseraUpdateService>(*this, environment.updateSettings)),
      updateFrequencyRaw_(UserDefaults().string(kUpdateFrequencyKey).value_or("daily")),
      intonation_(TesseraSharedSettings::integer(shared::kIntonationKey, shared::kDefaultIntonation)),
      headSize_(TesseraSharedSettings::integer(shared::kHeadSizePercentKey,
                                               shared::kDefaultHeadSizePercent)),
      voicing_(TesseraSharedSettings::integer(shared::kVoicingKey, shared::kDefaultVoicing)),
      selectedVoiceIdentifier_(shared::defaultTesseraVoice().identifier),
      fallbackVoiceIdentifier_(TesseraSharedSettings::fallbackVoiceIdentifier().value_or(
          shared::kDefaultFallbackVoiceIdentifier))
{
    setFixedSize(kWindowWidth, kWindowHeight);
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(buildHeader());
    column->addWidget(buildCharacteristics());
    column->addWidget(buildFallback());
    column->addWidget(buildUpdates());
    column->addWidget(buildTest());
    column->addStretch(1);
    tester_->changed = [this] { refresh(); };
    refresh();
}

ContentView::~ContentView()
{
    // The updater's transfer ends before the window it reports to.
    updater_.reset();
}

std::string ContentView::currentVersion() const
{
    if (environment_.bundle)
        if (auto version = textEntry(bundleInfo(*environment_.bundle), "CFBundleShortVersionString"))
            return *version;
    return "1.0.0";
}

std::vector<SystemSpeechVoice> ContentView::fallbackVoices(std::vector<SystemSpeechVoice> voices)
{
    std::erase_if(voices, [](const SystemSpeechVoice& voice) {
        return voice.identifier.find("tessera") != std::string::npos;
    });
    // The C locale has no collation rules (its collator compares code units): names are
    // then compared by the language-neutral rules of English.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::stable_sort(voices.begin(), voices.end(),
                     [&](const SystemSpeechVoice& a, const SystemSpeechVoice& b) {
                         return collator.compare(qt(a.name), qt(b.name)) < 0;
                     });
    return voices;
}

TesseraUpdateFrequency ContentView::frequencyOf(const std::string& raw)
{
    if (raw == "never")
        return TesseraUpdateFrequency::never;
    if (raw == "hourly")
        return TesseraUpdateFrequency::hourly;
    return TesseraUpdateFrequency::daily;
}

void ContentView::saveCharacteristics()
{
    TesseraSharedSettings::saveCharacteristics(intonation_, headSize_, voicing_);
}

QWidget* ContentView::buildHeader()
{
    auto* box = section(QStringLiteral("Tessera Embedded for Mac"), this);
    auto* form = sectionForm(box);
    form->addRow(new QLabel(QStringLiteral("Version ") + qt(currentVersion()), box));
    form->addRow(secondaryText(QStringLiteral("The speech engine runs inside the VoiceOver provider. "
                                              "No background helper or login item is required."),
                               box));
    form->addRow(secondaryText(
        QStringLiteral("Choose an Tessera Embedded voice in VoiceOver Utility under Speech, Voices."), box));
    normalWeight(box);
    return box;
}

QWidget* ContentView::buildCharacteristics()
{
    auto* box = section(QStringLiteral("Voice characteristics"), this);
    auto* form = sectionForm(box);
    const auto slider = [&](const char* label, int& field, PercentageSlider*& widget) {
        widget = new PercentageSlider(QString::fromUtf8(label), field, box);
        widget->changed = [this, &field](int value) {
            field = value;
            characteristicsChanged();
        };
        form->addRow(QString::fromUtf8(label), widget);
    };
    slider("Intonation", intonation_, intonationSlider_);
    slider("Head size", headSize_, headSizeSlider_);
    slider("Voicing", voicing_, voicingSlider_);
    auto* restore = new QPushButton(QStringLiteral("Restore Characteristic Defaults"), box);
    restore->setObjectName(QStringLiteral("restoreDefaults"));
    QObject::connect(restore, &QPushButton::clicked, this, [this] {
        intonation_ = shared::kDefaultIntonation;
        headSize_ = shared::kDefaultHeadSizePercent;
        voicing_ = shared::kDefaultVoicing;
        intonationSlider_->setValue(intonation_);
        headSizeSlider_->setValue(headSize_);
        voicingSlider_->setValue(voicing_);
        characteristicsChanged();
    });
    form->addRow(restore);
    normalWeight(box);
    return box;
}

void ContentView::characteristicsChanged()
{
    saveCharacteristics();
}

QWidget* ContentView::buildFallback()
{
    auto* box = section(QStringLiteral("Fallback voice"), this);
    auto* form = sectionForm(box);
    fallbackPopUp_ = new QComboBox(box);
    fallbackPopUp_->setObjectName(QStringLiteral("fallbackVoice"));
    fallbackPopUp_->setAccessibleName(QStringLiteral("Fallback voice"));
    fallbackPopUp_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    fallbackPopUp_->setMinimumContentsLength(20);
    // A scrolling list of at most 20 rows: the system may have a hundred voices, which the
    // default pop-up would stretch over the whole screen.
    fallbackPopUp_->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    fallbackPopUp_->setMaxVisibleItems(20);
    QObject::connect(fallbackPopUp_, &QComboBox::activated, this, [this](int index) {
        fallbackVoiceIdentifier_ = fallbackPopUp_->itemData(index).toString().toStdString();
        TesseraSharedSettings::setFallbackVoiceIdentifier(fallbackVoiceIdentifier_);
    });
    form->addRow(QStringLiteral("Fallback voice"), fallbackPopUp_);
    form->addRow(secondaryText(
        QStringLiteral("The fallback is used only if embedded Tessera cannot produce audio."), box));
    fillFallbackVoices();
    normalWeight(box);
    return box;
}

void ContentView::fillFallbackVoices()
{
    const QSignalBlocker quiet(fallbackPopUp_);
    fallbackPopUp_->clear();
    for (const auto& voice : fallbackVoices(environment_.speech->speechVoices()))
        fallbackPopUp_->addItem(qt(voice.name + ", " + voice.language), qt(voice.identifier));
    // A stored voice that is not installed selects no row; the pop-up then names it.
    fallbackPopUp_->setPlaceholderText(QStringLiteral("Not installed: ") + qt(fallbackVoiceIdentifier_));
    fallbackPopUp_->setCurrentIndex(fallbackPopUp_->findData(qt(fallbackVoiceIdentifier_)));
}

QWidget* ContentView::buildUpdates()
{
    auto* box = section(QStringLiteral("Updates"), this);
    auto* form = sectionForm(box);
    frequencyPopUp_ = new QComboBox(box);
    frequencyPopUp_->setObjectName(QStringLiteral("updateFrequency"));
    frequencyPopUp_->setAccessibleName(QStringLiteral("Check automatically"));
    frequencyPopUp_->addItem(QStringLiteral("Never"), QStringLiteral("never"));
    frequencyPopUp_->addItem(QStringLiteral("Hourly"), QStringLiteral("hourly"));
    frequencyPopUp_->addItem(QStringLiteral("Daily"), QStringLiteral("daily"));
    // An unrecognised stored text selects no row; the check then uses daily.
    frequencyPopUp_->setPlaceholderText(QStringLiteral("Daily"));
    frequencyPopUp_->setCurrentIndex(frequencyPopUp_->findData(qt(updateFrequencyRaw_)));
    QObject::connect(frequencyPopUp_, &QComboBox::activated, this, [this](int index) {
        updateFrequencyRaw_ = frequencyPopUp_->itemData(index).toString().toStdString();
        try {
            UserDefaults().setString(kUpdateFrequencyKey, updateFrequencyRaw_);
        } catch (const std::exception&) {
            // The preferences cannot be written: the choice holds for this window only.
        }
    });
    form->addRow(QStringLiteral("Check automatically"), frequencyPopUp_);

    auto [buttons, first, openManual] =
        buttonRow(box, {"checkNow", "Check Now"}, {"openManual", "Open Manual"});
    checkNow_ = first;
    QObject::connect(checkNow_, &QPushButton::clicked, this,
                     [this] { updater_->check(currentVersion(), true); });
    QObject::connect(openManual, &QPushButton::clicked, this, [this] {
        if (!TesseraHelp::openManual(environment_.bundle)) {
            installedUpdateMessage_ = TesseraHelp::kManualMissingMessage;
            refresh();
        }
    });
    form->addRow(buttons);
    statusText_ = secondaryText(QString(), box);
    statusText_->setObjectName(QStringLiteral("updateStatus"));
    installedText_ = secondaryText(QString(), box);
    installedText_->setObjectName(QStringLiteral("installedUpdateMessage"));
    form->addRow(statusText_);
    form->addRow(installedText_);
    normalWeight(box);
    return box;
}

QWidget* ContentView::buildTest()
{
    auto* box = section(QStringLiteral("Test"), this);
    auto* form = sectionForm(box);
    auto* text = new QLineEdit(qt(testText_), box);
    text->setObjectName(QStringLiteral("testText"));
    text->setAccessibleName(QStringLiteral("Text"));
    QObject::connect(text, &QLineEdit::textChanged, this,
                     [this](const QString& value) { testText_ = value.toStdString(); });
    form->addRow(QStringLiteral("Text"), text);
    form->addRow(new QLabel(QStringLiteral("Test voice"), box));
    voiceTable_ = new TesseraVoiceTable(shared::tesseraVoices(), selectedVoiceIdentifier_, box);
    voiceTable_->setObjectName(QStringLiteral("voiceTable"));
    voiceTable_->setFixedHeight(150);
    voiceTable_->selectionChanged = [this](const std::string& identifier) {
        selectedVoiceIdentifier_ = identifier;
    };
    form->addRow(voiceTable_);
    const auto slider = [&](const char* label, int& field) {
        auto* widget = new PercentageSlider(QString::fromUtf8(label), field, box);
        widget->changed = [&field](int value) { field = value; };
        form->addRow(QString::fromUtf8(label), widget);
    };
    slider("Rate", rate_);
    slider("Pitch", pitch_);
    slider("Volume", volume_);

    auto [buttons, first, refreshVoices] = buttonRow(
        box, {"testVoice", "Test Voice"}, {"refreshVoices", "Refresh Registered Voices"});
    testButton_ = first;
    QObject::connect(testButton_, &QPushButton::clicked, this, [this] { testPressed(); });
    QObject::connect(refreshVoices, &QPushButton::clicked, this, [this] {
        environment_.speech->updateSpeechVoices();
        registrationMessage_ = kRefreshRequestedMessage;
        refresh();
    });
    form->addRow(buttons);
    registrationText_ = secondaryText(QString(), box);
    registrationText_->setObjectName(QStringLiteral("registrationMessage"));
    form->addRow(registrationText_);
    errorText_ = new QLabel(box);
    errorText_->setObjectName(QStringLiteral("testError"));
    errorText_->setWordWrap(true);
    QPalette red = errorText_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    errorText_->setPalette(red);
    form->addRow(errorText_);
    normalWeight(box);
    return box;
}

void ContentView::testPressed()
{
    saveCharacteristics();
    if (!tester_->isSpeaking())
        tester_->speak(testText_, selectedVoiceIdentifier_, rate_, pitch_, volume_);
    else
        tester_->stop();
}

void ContentView::refresh()
{
    refreshQueued_ = false;
    checkNow_->setEnabled(!updater_->isBusy());
    statusText_->setText(qt(updater_->statusMessage()));
    statusText_->setVisible(!updater_->statusMessage().empty());
    installedText_->setText(qt(installedUpdateMessage_.value_or("")));
    installedText_->setVisible(installedUpdateMessage_.has_value());
    testButton_->setText(tester_->isSpeaking() ? QStringLiteral("Stop") : QStringLiteral("Test Voice"));
    registrationText_->setText(qt(registrationMessage_));
    errorText_->setText(qt(tester_->errorMessage().value_or("")));
    errorText_->setVisible(tester_->errorMessage().has_value());
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    saveCharacteristics();
    TesseraSharedSettings::setFallbackVoiceIdentifier(fallbackVoiceIdentifier_);
    environment_.speech->updateSpeechVoices();
    fillFallbackVoices();
    try {
        installedUpdateMessage_ = updater_->consumeInstalledUpdateMessage();
    } catch (const std::exception&) {
        // The preferences cannot be rewritten: the message stays stored and is shown at a
        // later showing; an exception must not leave the window's event handler.
        installedUpdateMessage_.reset();
    }
    updater_->checkAutomatically(currentVersion(), frequencyOf(updateFrequencyRaw_));
    refresh();
}

// ---- UpdatePresenter ------------------------------------------------------------------

void ContentView::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(this, std::move(job), Qt::QueuedConnection);
}

void ContentView::showAlert(const std::string& message, const std::string& informative)
{
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Tessera Embedded for Mac"), qt(message),
                      QMessageBox::Ok, this);
    alert.setInformativeText(qt(informative));
    alert.exec();
}

size_t ContentView::showChoice(const std::string& message, const std::string& informative,
                               const std::vector<std::string>& buttons)
{
    QMessageBox alert(QMessageBox::Question, QStringLiteral("Tessera Embedded for Mac"), qt(message),
                      QMessageBox::NoButton, this);
    alert.setInformativeText(qt(informative));
    std::vector<QAbstractButton*> added;
    for (size_t i = 0; i < buttons.size(); ++i) {
        auto* button = alert.addButton(qt(buttons[i]), i == 0 ? QMessageBox::AcceptRole
                                                               : QMessageBox::RejectRole);
        if (i == 0)
            alert.setDefaultButton(button);
        added.push_back(button);
    }
    alert.exec();
    if (buttons.empty())
        return 0;
    const auto it = std::find(added.begin(), added.end(), alert.clickedButton());
    return it == added.end() ? buttons.size() - 1 : static_cast<size_t>(it - added.begin());
}

void ContentView::terminateApplication()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

void ContentView::willChange()
{
    // Called before the updater's values change: redraw once they have.
    if (refreshQueued_)
        return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
}

}  // namespace tessera::app
