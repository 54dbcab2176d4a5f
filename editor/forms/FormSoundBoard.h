// The property form of the sound board keys: the play key
// ("soundboard.playaudio") has three rows below the common widgets, the
// sound file (a path field with its "..." button), the play mode and the
// volume; the stop key ("soundboard.stopaudioplay") has the common widgets
// alone.
//
// A file chosen in the dialog or dropped on the field replaces the key's
// sound (the key's playing sound stops) and, with an empty title field,
// gives the key its base name as title. Dropped and typed paths are taken
// as they are; only the dialog filters by extension. A drop that names no
// local file (a web link) changes nothing. Typing is followed only while the
// field has the focus. Every change of play mode and every step of the
// volume slider is stored and saved; opening the form saves nothing.
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

#include <QString>
#include <QStringList>

#include <string>

class KA_SoundBoard;
class KTXComboBox;
class PathFieldEdit;
class QDropEvent;
class QFileDialog;
class QHBoxLayout;
class QLabel;
class QSlider;
class QToolButton;

// The widgets of the form: the common set, the file row in its content row,
// the play-mode and volume rows below it, each with its caption.
struct FormSoundBoardUi
{
    FormCommonUi common;
    QHBoxLayout* horizontalLayout_AudioActionType = nullptr;
    QLabel* lb_AudioActionType = nullptr;
    QHBoxLayout* horizontalLayout_AudioVolume = nullptr;
    QLabel* lb_AudioVolume = nullptr;
    PathFieldEdit* le_path = nullptr;
    QToolButton* tb_browser = nullptr;
    QHBoxLayout* horizontalLayout_EffectSelection = nullptr;
    QLabel* le_titleSpacing_EffectSelection = nullptr;
    KTXComboBox* cb_Effects = nullptr;
    QHBoxLayout* horizontalLayout_AudioVolumeSlider = nullptr;
    QLabel* le_titleSpacing_AudioVolumeSlider = nullptr;
    QSlider* sl_AudioVolume = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

class FormSoundBoard : public DetailViewForm
{
    Q_OBJECT

public:
    FormSoundBoard(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    // Closes a file dialog that is still open.
    ~FormSoundBoard() override;

    const FormSoundBoardUi& ui() const { return *mUi; }
    // The open file dialog; null when none.
    QFileDialog* fileDialog() const { return mFileDialog; }

    // The edited action when it is the play action; null otherwise.
    KA_SoundBoard* soundBoardAction() const;
    // Takes a chosen or dropped file for the play action (see the header
    // comment); an empty path changes nothing.
    void applyAudioFile(const QString& path);
    // Puts the file's base name into the title field (its first 9
    // characters and "." beyond 10), without storing it.
    void setTitleFromFileName(const std::string& fileName);
    // The extensions as the tooltip lists them (" mp3, wav, ...") or as a
    // dialog filter ("(*.mp3 *.wav ... )").
    QString supportedFormatsText(bool forTooltip) const;

private slots:
    void onPathFieldResized();
    void onFocussedInPathField();
    void onFocussedOutPathField();
    void onPathTextChanged();
    void onPathTextDragEntered();
    void onPathTextDragLeaved();
    void onPathTextDropped(QDropEvent* e);
    void onEffectSelectionChanged(int inIndex);
    void onVolumeChanged(int inNewVolume);

public slots:
    // Opens the sound file dialog (modal, returns at once); play action only.
    void SelectFile();

private:
    FormSoundBoardUi* mUi = nullptr;
    QStringList mSupportedExtensions;
    QFileDialog* mFileDialog = nullptr; // while open; deletes itself on close
};
