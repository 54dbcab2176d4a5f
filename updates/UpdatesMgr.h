// The update manager, as far as the main window uses it: a small dialog
// singleton that starts update checks and reports an available update. This
// form checks nothing; it records the checks asked of it, and the updates
// subsystem replaces it.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <QList>
#include <QMetaType>

class UpdatesMgr : public QDialog
{
    Q_OBJECT

public:
    // The kind of an update check.
    enum KTXSoftwareCheckType
    {
        kCheckRequestedInPreferences = 0,
        kCheckPeriodic = 1,
        kCheckAfterStart = 2,
    };
    Q_ENUM(KTXSoftwareCheckType)

    // Makes the singleton once, with that parent; later calls answer it.
    static UpdatesMgr* CreateInstance(QWidget* parent);
    // The singleton; null before CreateInstance.
    static UpdatesMgr* instance();

    ~UpdatesMgr() override;

    // Starts an update check of that kind; UpdateAvailable follows when an
    // update exists.
    void checkForUpdate(bool showUpToDateMessage, UpdatesMgr::KTXSoftwareCheckType type);

    struct Check
    {
        bool showUpToDateMessage;
        KTXSoftwareCheckType type;
    };
    const QList<Check>& Checks() const { return mChecks; }

signals:
    void UpdateAvailable(UpdatesMgr::KTXSoftwareCheckType inSoftwareCheckType);

private:
    explicit UpdatesMgr(QWidget* parent);

    QList<Check> mChecks;
};

Q_DECLARE_METATYPE(UpdatesMgr::KTXSoftwareCheckType)
