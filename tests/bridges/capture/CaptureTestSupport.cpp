#include "CaptureTestSupport.h"

#include "BuildPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

template <typename Func> void resolveInto(QLibrary& library, const char* name, Func* slot)
{
    *slot = reinterpret_cast<Func>(library.resolve(name));
    if (!*slot)
        ADD_FAILURE() << "the test library lacks " << name;
}

std::string copyLibrary(const char* builtFile, const std::string& folder)
{
    const std::string target = folder + "/libKRDAPILite.so";
    if (!QDir().mkpath(QString::fromStdString(folder)) ||
        !QFile::copy(QString::fromUtf8(builtFile), QString::fromStdString(target)))
        ADD_FAILURE() << "cannot copy " << builtFile << " to " << target;
    chmod(folder.c_str(), 0700);
    chmod(target.c_str(), 0755);
    return folder;
}

} // namespace

TestCaptureLibrary::TestCaptureLibrary(const std::string& folder)
    : mFolder(folder), mLibrary(QString::fromStdString(folder + "/libKRDAPILite.so"))
{
    if (!mLibrary.load())
        ADD_FAILURE() << mLibrary.errorString().toStdString();
    resolveInto(mLibrary, "KRDTest_Reset", &mReset);
    resolveInto(mLibrary, "KRDTest_SetRunning", &mSetRunning);
    resolveInto(mLibrary, "KRDTest_SetCapabilities", &mSetCapabilities);
    resolveInto(mLibrary, "KRDTest_SetResult", &mSetResult);
    resolveInto(mLibrary, "KRDTest_TakeCallLog", &mTakeCallLog);
    resolveInto(mLibrary, "KRDTest_CopyRecord", &mCopyRecord);
    resolveInto(mLibrary, "KRDTest_Context", &mContext);
    resolveInto(mLibrary, "KRDTest_FireCallback", &mFireCallback);
    resolveInto(mLibrary, "KRDTest_RunOnLibraryThread", &mRunOnLibraryThread);
}

void TestCaptureLibrary::reset()
{
    mReset();
}

void TestCaptureLibrary::setRunning(bool running)
{
    mSetRunning(running);
}

void TestCaptureLibrary::setCapabilities(uint32_t capabilities)
{
    mSetCapabilities(capabilities);
}

void TestCaptureLibrary::setResult(const char* entryPoint, int64_t value)
{
    mSetResult(entryPoint, value);
}

std::vector<std::string> TestCaptureLibrary::takeCalls()
{
    std::vector<std::string> calls;
    std::string text = mTakeCallLog();
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        calls.push_back(text.substr(start, end - start));
    return calls;
}

std::vector<unsigned char> TestCaptureLibrary::record()
{
    std::vector<unsigned char> bytes(1024);
    bytes.resize(mCopyRecord(bytes.data(), bytes.size()));
    return bytes;
}

void* TestCaptureLibrary::context()
{
    return mContext();
}

bool TestCaptureLibrary::fire(int slot, uint32_t value)
{
    return mFireCallback(slot, value) != 0;
}

void TestCaptureLibrary::runOnLibraryThread(void (*function)(void*), void* argument)
{
    mRunOnLibraryThread(function, argument);
}

CaptureEnvironment& CaptureEnvironment::get()
{
    static CaptureEnvironment* environment = new CaptureEnvironment();
    return *environment;
}

CaptureEnvironment::CaptureEnvironment()
{
    static QTemporaryDir root(QDir::tempPath() + "/tp-capture-XXXXXX");
    mRoot = QFileInfo(root.path()).canonicalFilePath().toStdString();
    // Qt fixes the settings folder at the first settings object of the
    // process: this comes first.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(mRoot + "/config"));
    mFull = new TestCaptureLibrary(copyLibrary(TP_KRDAPILITE_FULL, mRoot + "/full"));
    mNoSelect = new TestCaptureLibrary(copyLibrary(TP_KRDAPILITE_NOSELECT, mRoot + "/noselect"));
}

std::string CaptureEnvironment::freshFolder(const std::string& name)
{
    const QString path = QString::fromStdString(mRoot + "/cases/" + name);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    chmod(QFile::encodeName(path).constData(), 0700);
    return path.toStdString();
}

std::string CaptureEnvironment::fullLibraryFile() const
{
    return mFull->folder() + "/libKRDAPILite.so";
}

void CaptureEnvironment::setExePath(const std::string& folder)
{
    QSettings settings(QStringLiteral("Korvain Systems GmbH"), QStringLiteral("RekordoVue"));
    if (folder.empty())
        settings.remove(QStringLiteral("ExePath"));
    else
        settings.setValue(QStringLiteral("ExePath"), QString::fromStdString(folder));
    settings.sync();
}

std::string CaptureEnvironment::settingsFile()
{
    return qgetenv("XDG_CONFIG_HOME").toStdString() + "/Korvain Systems GmbH/RekordoVue.conf";
}

void CaptureTest::SetUp()
{
    env.full().reset();
    env.noSelect().reset();
    CaptureEnvironment::setExePath(std::string());
}

namespace {

// Connects one signal twice: queued or direct as Qt decides (the receiver's
// view), and direct (the emitter's thread).
template <typename Signal, typename Text>
void watch(BridgeSignals* self, RekordoVueSync* bridge, Signal signal, Text text, std::vector<QThread*>* emitterThreads)
{
    QObject::connect(bridge, signal, self, text);
    QObject::connect(
        bridge, signal, self, [emitterThreads] { emitterThreads->push_back(QThread::currentThread()); },
        Qt::DirectConnection);
}

std::string number(unsigned long long value)
{
    return std::to_string(value);
}

} // namespace

BridgeSignals::BridgeSignals(RekordoVueSync* bridge)
{
    watch(
        this, bridge, &RekordoVueSync::softwareStarted, [this] { add("softwareStarted()"); }, &emitterThreads);
    watch(
        this, bridge, &RekordoVueSync::softwareClosed, [this] { add("softwareClosed()"); }, &emitterThreads);
    watch(
        this, bridge, &RekordoVueSync::capabilitiesChanged,
        [this](uint value) { add("capabilitiesChanged(" + number(value) + ")"); }, &emitterThreads);
    watch(
        this, bridge, &RekordoVueSync::sceneChanged, [this](uint value) { add("sceneChanged(" + number(value) + ")"); },
        &emitterThreads);
    watch(
        this, bridge, &RekordoVueSync::recordingStateChanged,
        [this](bool value) { add(std::string("recordingStateChanged(") + (value ? "true" : "false") + ")"); },
        &emitterThreads);
    watch(
        this, bridge, &RekordoVueSync::streamingStateChanged,
        [this](bool value) { add(std::string("streamingStateChanged(") + (value ? "true" : "false") + ")"); },
        &emitterThreads);
    watch(
        this, bridge, &RekordoVueSync::commentaryStateChanged,
        [this](bool value) { add(std::string("commentaryStateChanged(") + (value ? "true" : "false") + ")"); },
        &emitterThreads);
    watch(
        this, bridge, &RekordoVueSync::numScenesChanged,
        [this](uint value) { add("numScenesChanged(" + number(value) + ")"); }, &emitterThreads);
}

std::vector<std::string> BridgeSignals::take()
{
    std::vector<std::string> texts;
    texts.swap(mTexts);
    receiverThreads.clear();
    emitterThreads.clear();
    return texts;
}

void BridgeSignals::add(const std::string& text)
{
    mTexts.push_back(text);
    receiverThreads.push_back(QThread::currentThread());
}
