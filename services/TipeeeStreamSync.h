// The TipeeeStream scene relay, as far as the main window uses it: the
// singleton, created on first use. A thin form that the streaming services
// replace.
//
// GUI thread only.
#pragma once

#include <QObject>

class TipeeeStreamSync : public QObject
{
    Q_OBJECT

public:
    static TipeeeStreamSync* instance();
    // How many times the singleton was made (1 after the first instance()).
    static int CreationCount();

private:
    TipeeeStreamSync() = default;
};
