// Plays a sound file ("soundboard.playaudio") through the sound board, in one
// of three modes chosen by "actionType": 1 play / stop (the default), 2 play
// / restart, any other value play / overlap. While its sound plays, the key
// on the keypad shows the animation laid over its plain picture and the
// remaining time as its title, also when its page is shown again while the
// sound still plays.
//
// Its sound is found by its player id: the UUID of the page shown and the
// key's column and row ("<page>,<column>,<row>"). The animation is loaded
// once per process and shared by every sound key: the file of the setting
// "soundboard_playing_gif" when it exists, else the built-in
// ":/images/playing.gif". GUI thread only.
#pragma once

#include "actions/KTXAction.h"

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QVariant>

#include <string>

class QTimer;

class KA_SoundBoard : public QObject, public KTXAction
{
    Q_OBJECT

public:
    KA_SoundBoard(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    ~KA_SoundBoard() override;

    void prepareForDisplay(KTXBridgeMask& mask) override;
    void prepareForRemoval() override;
    bool ProcessKeyDown() override;
    bool ProcessKeyUp() override;
    bool customTitle(std::string& title, bool forDevice) const override;
    bool customImage(QPixmap& image, bool forDevice) const override;
    bool isConfigured() const override;
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    // Stops this key's sounds, then takes the new file.
    void SetPath(const std::string& path);
    // Stores the volume (percent) and gives it to the playing sound; whether
    // one took it.
    bool SetVolume(int volume);
    // "<page UUID>,<column>,<row>" of the key that holds the action; "" when
    // it is on no shown page.
    QString BuildPlayerId() const;

    const std::string& GetPath() const { return path; }
    int GetActionType() const { return actionType; }
    int GetVolume() const { return volume; }
    const QString& GetPlayerId() const { return playerId; }
    // The remaining time shown as the title ("" before the duration is known).
    const std::string& GetTimeText() const { return timeText; }

    // The settings the sound board form writes.
    std::string path;
    int actionType = 1;
    int volume = 50;

public slots:
    void OnAnimationNextStep();
    void OnPlayerDismissed(QString inPlayerId, int dismissType);
    void OnPlayerHeartbeat(QString inPlayerId, QVariant progress);

private:
    QString playerId;
    QPixmap baseImage;
    QTimer* animationTimer;
    int frameIndex = 0;
    std::string timeText;
    mutable QList<QPixmap> compositedFrames;
};
