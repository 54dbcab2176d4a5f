// The X11 key sender (KeySender.h): XTest strokes over an xcb connection of
// its own. xcb reports protocol errors per checked request, so an X error
// becomes a failed send, never the end of the process.
#include "platform/KeyCodes.h"
#include "platform/KeySender.h"
#include "platform/KeySenderTesting.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <X11/keysym.h>
#include <xcb/xcb.h>
// xkb.h names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>

namespace platform {
namespace {

int gBorrowedKeyHoldMs = 300;
// The longest a close waits for a receiving program to read the last lent
// character (the sender's own hold time).
constexpr int64_t kCloseWaitMs = 300;
KeySender* gTestSender = nullptr;
KeySender* gSender = nullptr; // the process-wide X11 sender, once made
bool gCloseAtExitRegistered = false;
// The application object whose event loop's end closes the sender.
QPointer<QCoreApplication> gClosedAtQuit;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct FreeDeleter
{
    void operator()(void* p) const { free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// The core keymap as the server has it now.
struct Keymap
{
    uint8_t minKeycode = 0;
    int perKeycode = 0;
    std::vector<xcb_keysym_t> syms; // perKeycode per keycode from minKeycode

    int count() const { return perKeycode ? static_cast<int>(syms.size()) / perKeycode : 0; }
    xcb_keysym_t at(int keycode, int column) const
    {
        const int index = keycode - minKeycode;
        if (index < 0 || index >= count() || column < 0 || column >= perKeycode)
            return XCB_NO_SYMBOL;
        return syms[static_cast<size_t>(index * perKeycode + column)];
    }
    bool empty(int keycode) const
    {
        for (int column = 0; column < perKeycode; ++column) {
            if (at(keycode, column) != XCB_NO_SYMBOL)
                return false;
        }
        return true;
    }
};

QString xError(const char* what, xcb_generic_error_t* error)
{
    const QString text = QStringLiteral("%1 failed: X error %2").arg(QLatin1String(what)).arg(error->error_code);
    free(error);
    return text;
}

class X11KeySender : public KeySender
{
public:
    ~X11KeySender() override { close(); }

    bool available() override { return open(); }

    bool send(const std::vector<KeyInput>& records, bool repeat, QString* error) override;
    void releaseAll() override;
    KeyRepeatTimings repeatTimings() override;
    void close() override;

    // Gives back the lent keycodes whose hold time is over (all of them with
    // all) and that no held key uses.
    void restoreBorrowedKeys(bool all = false);

private:
    struct HeldKey
    {
        uint8_t keycode = 0;
        int count = 0;
        bool withShift = false; // a second-level character: Shift was pressed for it
    };
    struct BorrowedKey
    {
        xcb_keysym_t keysym = XCB_NO_SYMBOL;
        int64_t lastUseMs = 0;
    };

    bool open();
    // Forgets the connection and what it held or lent, without a word to
    // the server (which took all of it with a broken connection).
    void drop();
    bool readKeymap(Keymap* keymap, QString* error);
    bool fakeKey(uint8_t keycode, bool press, QString* error);
    bool serverRepeats(uint8_t keycode);
    // The keycode of the keysym in the keymap's columns of the current
    // group; level is 0 or 1 (Shift). 0 when absent.
    uint8_t findKeycode(const Keymap& keymap, xcb_keysym_t keysym, int group, int* level) const;
    uint8_t borrowKeycode(Keymap* keymap, xcb_keysym_t keysym, QString* error);
    bool setKeysyms(Keymap* keymap, uint8_t keycode, xcb_keysym_t keysym, QString* error);
    bool press(Keymap* keymap, xcb_keysym_t keysym, bool character, int group, QString* error);
    bool release(xcb_keysym_t keysym, QString* error);
    bool repeatKey(xcb_keysym_t keysym, QString* error);
    void scheduleRestore();
    // Drops what the server sent unasked (every client gets the mapping
    // notices; errors of unchecked requests arrive as events too).
    void dropEvents();

    xcb_connection_t* mConnection = nullptr;
    bool mHasXkb = false;
    std::map<xcb_keysym_t, HeldKey> mHeld;
    std::map<uint8_t, BorrowedKey> mBorrowed;
    std::unique_ptr<QTimer> mRestoreTimer;
};

// A character typed right before the program ends must not stay in the
// keymap. The end of the event loop closes the sender, before the shutdown
// and before the instance lets go of its locks (a quit request returns, and
// the next start may run, from then on); the application object's end
// closes it again, for a key sent during the shutdown. Qt runs each
// registered routine once.
void closeAtTheEnd()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application && gClosedAtQuit != application) {
        gClosedAtQuit = application;
        QObject::connect(application, &QCoreApplication::aboutToQuit, application, [] {
            if (gSender)
                gSender->close();
        });
    }
    if (!gCloseAtExitRegistered) {
        gCloseAtExitRegistered = true;
        qAddPostRoutine([] {
            gCloseAtExitRegistered = false;
            if (gSender)
                gSender->close();
        });
    }
}

bool X11KeySender::open()
{
    closeAtTheEnd();
    if (mConnection && xcb_connection_has_error(mConnection))
        drop();
    if (mConnection)
        return true;
    const char* display = getenv("DISPLAY");
    if (!display || !*display)
        return false;
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection, &xcb_test_id);
    if (!xtest || !xtest->present) {
        xcb_disconnect(connection);
        return false;
    }
    Reply<xcb_xkb_use_extension_reply_t> xkb(xcb_xkb_use_extension_reply(
        connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    mHasXkb = xkb && xkb->supported;
    mConnection = connection;
    return true;
}

void X11KeySender::close()
{
    if (mRestoreTimer)
        mRestoreTimer->stop();
    if (mConnection && !xcb_connection_has_error(mConnection)) {
        releaseAll();
        if (!mBorrowed.empty()) {
            // The receiving program must have read the last lent character
            // before its keycode changes: once a round trip returns the
            // server has handled the strokes, and what is left of the hold
            // time (at most kCloseWaitMs) is the receiver's to read them.
            Reply<xcb_get_input_focus_reply_t>(
                xcb_get_input_focus_reply(mConnection, xcb_get_input_focus(mConnection), nullptr));
            int64_t lastUse = 0;
            for (const auto& borrowed : mBorrowed)
                lastUse = std::max(lastUse, borrowed.second.lastUseMs);
            const int64_t wait = std::min<int64_t>(lastUse + gBorrowedKeyHoldMs - nowMs(), kCloseWaitMs);
            if (wait > 0)
                QThread::msleep(static_cast<unsigned long>(wait));
        }
        restoreBorrowedKeys(true);
    }
    drop();
}

void X11KeySender::drop()
{
    if (mConnection)
        xcb_disconnect(mConnection);
    mConnection = nullptr;
    mHeld.clear();
    mBorrowed.clear();
}

bool X11KeySender::readKeymap(Keymap* keymap, QString* error)
{
    const xcb_setup_t* setup = xcb_get_setup(mConnection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_generic_error_t* xerror = nullptr;
    Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        mConnection, xcb_get_keyboard_mapping(mConnection, setup->min_keycode, static_cast<uint8_t>(count)), &xerror));
    if (!reply) {
        *error = xerror ? xError("Reading the keymap", xerror) : QStringLiteral("Reading the keymap failed");
        return false;
    }
    keymap->minKeycode = setup->min_keycode;
    keymap->perKeycode = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    keymap->syms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    return true;
}

bool X11KeySender::fakeKey(uint8_t keycode, bool press, QString* error)
{
    xcb_generic_error_t* xerror =
        xcb_request_check(mConnection, xcb_test_fake_input_checked(mConnection, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
                                                                   keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0));
    if (xerror) {
        *error = xError("XTest key stroke", xerror);
        return false;
    }
    return true;
}

bool X11KeySender::serverRepeats(uint8_t keycode)
{
    Reply<xcb_get_keyboard_control_reply_t> reply(
        xcb_get_keyboard_control_reply(mConnection, xcb_get_keyboard_control(mConnection), nullptr));
    if (!reply)
        return false;
    return reply->global_auto_repeat == XCB_AUTO_REPEAT_MODE_ON &&
           (reply->auto_repeats[keycode / 8] & (1u << (keycode % 8)));
}

uint8_t X11KeySender::findKeycode(const Keymap& keymap, xcb_keysym_t keysym, int group, int* level) const
{
    const int first = 2 * group;
    for (int candidateLevel = 0; candidateLevel < 2; ++candidateLevel) {
        for (int index = 0; index < keymap.count(); ++index) {
            const int keycode = keymap.minKeycode + index;
            if (keymap.at(keycode, first + candidateLevel) == keysym) {
                *level = candidateLevel;
                return static_cast<uint8_t>(keycode);
            }
        }
    }
    return 0;
}

bool X11KeySender::setKeysyms(Keymap* keymap, uint8_t keycode, xcb_keysym_t keysym, QString* error)
{
    std::vector<xcb_keysym_t> syms(static_cast<size_t>(keymap->perKeycode), keysym);
    xcb_generic_error_t* xerror = xcb_request_check(
        mConnection, xcb_change_keyboard_mapping_checked(mConnection, 1, keycode,
                                                         static_cast<uint8_t>(keymap->perKeycode), syms.data()));
    if (xerror) {
        *error = xError("Changing the keymap", xerror);
        return false;
    }
    for (int column = 0; column < keymap->perKeycode; ++column)
        keymap->syms[static_cast<size_t>((keycode - keymap->minKeycode) * keymap->perKeycode + column)] = keysym;
    return true;
}

uint8_t X11KeySender::borrowKeycode(Keymap* keymap, xcb_keysym_t keysym, QString* error)
{
    // Lent keycodes not held down, the one used longest ago first.
    auto isHeld = [this](uint8_t keycode) {
        for (const auto& held : mHeld) {
            if (held.second.keycode == keycode)
                return true;
        }
        return false;
    };
    uint8_t chosen = 0;
    for (int index = keymap->count() - 1; index >= 0 && !chosen; --index) {
        const int keycode = keymap->minKeycode + index;
        if (mBorrowed.count(static_cast<uint8_t>(keycode)) || !keymap->empty(keycode))
            continue;
        chosen = static_cast<uint8_t>(keycode);
    }
    if (!chosen) {
        int64_t oldest = 0;
        for (const auto& borrowed : mBorrowed) {
            if (isHeld(borrowed.first))
                continue;
            if (!chosen || borrowed.second.lastUseMs < oldest) {
                chosen = borrowed.first;
                oldest = borrowed.second.lastUseMs;
            }
        }
        if (!chosen) {
            *error = QStringLiteral("No spare keycode for keysym 0x%1").arg(keysym, 0, 16);
            return 0;
        }
        // The receiving program must have read the key's character before
        // it changes.
        Reply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(mConnection, xcb_get_input_focus(mConnection), nullptr));
        const int64_t wait = oldest + gBorrowedKeyHoldMs - nowMs();
        if (wait > 0)
            QThread::msleep(static_cast<unsigned long>(wait));
    }
    if (!setKeysyms(keymap, chosen, keysym, error))
        return 0;
    mBorrowed[chosen] = BorrowedKey{keysym, nowMs()};
    return chosen;
}

bool X11KeySender::press(Keymap* keymap, xcb_keysym_t keysym, bool character, int group, QString* error)
{
    auto held = mHeld.find(keysym);
    if (held != mHeld.end()) {
        ++held->second.count;
        return true;
    }
    int level = 0;
    uint8_t keycode = findKeycode(*keymap, keysym, group, &level);
    if (keycode && mBorrowed.count(keycode))
        level = 0;
    if (!keycode && !character) {
        // A key of a combination counts on any level of the keymap.
        for (int index = 0; index < keymap->count() && !keycode; ++index) {
            for (int column = 0; column < keymap->perKeycode; ++column) {
                if (keymap->at(keymap->minKeycode + index, column) == keysym) {
                    keycode = static_cast<uint8_t>(keymap->minKeycode + index);
                    break;
                }
            }
        }
    }
    if (!keycode) {
        keycode = borrowKeycode(keymap, keysym, error);
        if (!keycode)
            return false;
    }
    HeldKey key;
    key.keycode = keycode;
    key.count = 1;
    key.withShift = character && level == 1;
    if (key.withShift && !press(keymap, XK_Shift_L, false, group, error))
        return false;
    if (!fakeKey(keycode, true, error)) {
        if (key.withShift)
            release(XK_Shift_L, error);
        return false;
    }
    mHeld[keysym] = key;
    auto borrowed = mBorrowed.find(keycode);
    if (borrowed != mBorrowed.end())
        borrowed->second.lastUseMs = nowMs();
    return true;
}

bool X11KeySender::release(xcb_keysym_t keysym, QString* error)
{
    auto held = mHeld.find(keysym);
    if (held == mHeld.end())
        return true;
    if (--held->second.count > 0)
        return true;
    const HeldKey key = held->second;
    mHeld.erase(held);
    bool ok = fakeKey(key.keycode, false, error);
    if (key.withShift)
        ok = release(XK_Shift_L, error) && ok;
    auto borrowed = mBorrowed.find(key.keycode);
    if (borrowed != mBorrowed.end()) {
        borrowed->second.lastUseMs = nowMs();
        scheduleRestore();
    }
    return ok;
}

bool X11KeySender::repeatKey(xcb_keysym_t keysym, QString* error)
{
    auto held = mHeld.find(keysym);
    if (held == mHeld.end() || keys::isModifierKeysym(keysym) || serverRepeats(held->second.keycode))
        return true;
    // A second press of a key that is down is dropped by the server: the
    // repeat is a release and a press.
    return fakeKey(held->second.keycode, false, error) && fakeKey(held->second.keycode, true, error);
}

bool X11KeySender::send(const std::vector<KeyInput>& records, bool repeat, QString* error)
{
    QString scratch;
    if (!error)
        error = &scratch;
    if (!open()) {
        *error = QStringLiteral("No X server with the XTest extension");
        return false;
    }
    Keymap keymap;
    if (!readKeymap(&keymap, error))
        return false;

    // The keyboard group picks the keymap's columns; Caps Lock would turn
    // typed characters into capitals, so it is off while characters are
    // typed.
    int group = 0;
    bool capsLocked = false;
    bool typesCharacters = false;
    for (const KeyInput& record : records)
        typesCharacters = typesCharacters || (record.flags & KeyInput::kUnicode);
    if (mHasXkb) {
        Reply<xcb_xkb_get_state_reply_t> state(
            xcb_xkb_get_state_reply(mConnection, xcb_xkb_get_state(mConnection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
        if (state) {
            group = state->group;
            capsLocked = state->lockedMods & XCB_MOD_MASK_LOCK;
        }
    }
    if (2 * group + 1 >= keymap.perKeycode)
        group = 0;
    const bool unlockCaps = typesCharacters && capsLocked;
    if (unlockCaps)
        xcb_xkb_latch_lock_state(mConnection, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK, 0, 0, 0, 0, 0, 0);

    bool ok = true;
    for (const KeyInput& record : records) {
        const bool keyUp = record.flags & KeyInput::kKeyUp;
        xcb_keysym_t keysym = 0;
        if (record.flags & KeyInput::kUnicode) {
            keysym = keys::keysymForCodePoint(static_cast<char32_t>(record.scanCode));
        } else if (record.flags & KeyInput::kScanCode) {
            keysym = keys::keysymForVirtualKey(keys::virtualKeyForScanCode(static_cast<uint16_t>(record.scanCode),
                                                                           record.flags & KeyInput::kExtendedKey));
        } else {
            keysym = keys::keysymForVirtualKey(record.virtualKey);
        }
        if (!keysym) {
            // Logged once per record pair: at the press.
            if (!keyUp) {
                *error = QStringLiteral("No keysym for key 0x%1 scan 0x%2 flags %3")
                             .arg(record.virtualKey, 0, 16)
                             .arg(record.scanCode, 0, 16)
                             .arg(record.flags);
                ok = false;
            }
            continue;
        }
        bool sent = true;
        if (keyUp)
            sent = release(keysym, error);
        else if (repeat)
            sent = repeatKey(keysym, error);
        else
            sent = press(&keymap, keysym, record.flags & KeyInput::kUnicode, group, error);
        ok = ok && sent;
        if (xcb_connection_has_error(mConnection)) {
            *error = QStringLiteral("The X server connection broke");
            drop();
            return false;
        }
    }

    if (unlockCaps)
        xcb_xkb_latch_lock_state(mConnection, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_LOCK, 0, 0, 0, 0,
                                 0);
    xcb_flush(mConnection);
    dropEvents();
    return ok;
}

void X11KeySender::releaseAll()
{
    if (!mConnection || xcb_connection_has_error(mConnection)) {
        mHeld.clear();
        return;
    }
    QString error;
    while (!mHeld.empty()) {
        auto held = mHeld.begin();
        held->second.count = 1;
        release(held->first, &error);
    }
    xcb_flush(mConnection);
}

KeyRepeatTimings X11KeySender::repeatTimings()
{
    KeyRepeatTimings timings;
    if (!open() || !mHasXkb)
        return timings;
    Reply<xcb_xkb_get_controls_reply_t> controls(
        xcb_xkb_get_controls_reply(mConnection, xcb_xkb_get_controls(mConnection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    if (controls) {
        timings.delayMs = controls->repeatDelay;
        timings.intervalMs = controls->repeatInterval;
    }
    return timings;
}

void X11KeySender::dropEvents()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(mConnection))
        free(event);
}

void X11KeySender::scheduleRestore()
{
    if (!mRestoreTimer) {
        mRestoreTimer = std::make_unique<QTimer>();
        mRestoreTimer->setSingleShot(true);
        QObject::connect(mRestoreTimer.get(), &QTimer::timeout, [this] { restoreBorrowedKeys(); });
    }
    if (!mRestoreTimer->isActive())
        mRestoreTimer->start(gBorrowedKeyHoldMs);
}

void X11KeySender::restoreBorrowedKeys(bool all)
{
    if (!mConnection || xcb_connection_has_error(mConnection)) {
        mBorrowed.clear();
        return;
    }
    Keymap keymap;
    QString error;
    if (!readKeymap(&keymap, &error))
        return;
    const int64_t now = nowMs();
    bool pending = false;
    for (auto it = mBorrowed.begin(); it != mBorrowed.end();) {
        bool held = false;
        for (const auto& key : mHeld)
            held = held || key.second.keycode == it->first;
        if (held || (!all && it->second.lastUseMs + gBorrowedKeyHoldMs > now)) {
            pending = true;
            ++it;
            continue;
        }
        // Only a keycode that still holds the lent keysym is given back.
        if (keymap.at(it->first, 0) == it->second.keysym)
            setKeysyms(&keymap, it->first, XCB_NO_SYMBOL, &error);
        it = mBorrowed.erase(it);
    }
    xcb_flush(mConnection);
    dropEvents();
    if (pending && mRestoreTimer)
        mRestoreTimer->start(gBorrowedKeyHoldMs);
}

} // namespace

KeySender* keySender()
{
    if (gTestSender)
        return gTestSender;
    static X11KeySender* sender = [] {
        auto* made = new X11KeySender; // lives until the process ends
        gSender = made;
        return made;
    }();
    return sender;
}

void setKeySenderForTesting(KeySender* sender)
{
    gTestSender = sender;
}

void setBorrowedKeyHoldMsForTesting(int ms)
{
    gBorrowedKeyHoldMs = ms;
}

} // namespace platform
