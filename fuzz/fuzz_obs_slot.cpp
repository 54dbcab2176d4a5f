// Fuzzes what the OBS plugin can leave in the mailbox slot: the input is a
// slot image (the 56-byte header and the payload) written into the mailbox
// of an OBS channel, which then polls once: the poll's header checks,
// IPC_Thread::handleCmd, and the relay's slots (OBS_Sync::onNotify among
// them) as the queued calls arrive. The first input byte chooses whether the
// record is stamped fresh (bit 0), so that expiry does not hide the rest.
//
// Broken properties: a record addressed to the program with a command that
// is still in the slot after the poll (it must be handled or dropped, and
// the slot freed), and a fresh record addressed to anyone else that the
// poll changed.
#include "FuzzSupport.h"
#include "bridges/ipc/IPC_Thread_BaseTesting.h"
#include "bridges/ipc/KTXSharedFileServer.h"
#include "bridges/obs/IPC_Thread.h"
#include "bridges/obs/OBS_Sync.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace fuzzsupport;

namespace {

constexpr size_t kHeader = 56;

struct Mailbox
{
    IPC_Thread* channel;
    KTXSharedFileServer* plugin; // the plugin's side of the file
};

Mailbox& mailbox()
{
    static Mailbox box = [] {
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(root()));
        Mailbox made;
        // The singleton: the relay sends through it too.
        made.channel = IPC_Thread::GetInstance();
        made.plugin = new KTXSharedFileServer(true, QStringLiteral("TESSALYPADSHM"), 100000);
        if (!made.plugin->isCreated())
            fail("no mailbox");
        return made;
    }();
    return box;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    initWithApplication("fuzz_obs_slot");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 > size_t(IPC_Thread_Base::kDataSize))
        return 0;
    Mailbox& box = mailbox();
    const bool fresh = data[0] & 1;
    std::vector<uint8_t> image(data + 1, data + size);
    image.resize(std::max(image.size(), kHeader), 0);
    if (fresh)
        qToLittleEndian<qint64>(QDateTime::currentMSecsSinceEpoch(), image.data() + 32);

    uchar* slot = box.plugin->data();
    std::memcpy(slot, image.data(), image.size());
    const IPC_CMD written = IPC_CMD::readHeader(slot);

    IPC_Thread_BaseTesting::SetPollDivisor(1.0);
    box.channel->onBkTimerTimeout();

    const IPC_CMD after = IPC_CMD::readHeader(slot);
    if (written.recId == kShmIdApplication && written.cmdId != 0 && after.recId != kShmIdNobody)
        fail("a record for the program left in the slot");
    if (written.recId != kShmIdApplication && written.cmdId != 0 &&
        !written.isExpired(QDateTime::currentMSecsSinceEpoch()) && std::memcmp(slot, image.data(), kHeader) != 0)
        fail("a live record for someone else changed");

    // The relay's slots run here, on the application's thread.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return 0;
}
