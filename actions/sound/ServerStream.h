// One sound's stream on the sound server: the PulseAudio server (or
// PipeWire's pulse server) that answers when the sound starts, through
// PulseAudio's client library. Each stream makes a connection of its own and
// plays on the server's default sink as it is then, so that a server that
// came late, or went and came back, is the one a sound plays on; the
// connection ends with the stream.
//
// A stream is used on one thread; what it does on the server runs on the
// connections' own thread ("SoundServer", one per process, started with the
// first stream), which calls the stream's wake function whenever its state
// changed or the server asks for more. No call here waits on the server.
#pragma once

#include <QAudioFormat>
#include <QByteArray>

#include <functional>

struct pa_context;
struct pa_operation;
struct pa_stream;
struct pa_threaded_mainloop;

class ServerStream
{
public:
    enum class State
    {
        Connecting, // the server has not answered yet
        Open,       // the stream is open on the server: it plays what it is given
        NoServer,   // no server answered, or the one that did could not open the stream
        Lost,       // the open stream failed: the server went away (or dropped it)
    };

    // Whether a server can play audio of the format (PCM of a sample type
    // and size it knows).
    static bool canPlay(const QAudioFormat& format);
    // Starts the connections' thread, so that the first stream is quick.
    static void prepare();

    // Asks the server for a stream of the format. wake runs on the
    // connections' thread: it must only hand the news on.
    ServerStream(const QAudioFormat& format, std::function<void()> wake);
    // Closes the stream (what the server has not played yet is dropped) and
    // the connection.
    ~ServerStream();
    ServerStream(const ServerStream&) = delete;
    ServerStream& operator=(const ServerStream&) = delete;

    State state() const;
    // Why the stream is NoServer or Lost, as the client library says it.
    QByteArray problem() const;
    // What the server takes now, in bytes of whole frames; 0 unless open.
    qint64 writable() const;
    // At most writable() bytes.
    void write(const char* data, qint64 size);
    // Everything was written: the server plays what it holds however little
    // it is, and says when it has (drained).
    void drain();
    bool drained() const;
    // The time of the stream that the sink has played out, in microseconds,
    // as the server last told it; -1 while it has not.
    qint64 playedUs() const;
    // Asks the server for a fresh figure (unless one is on its way).
    void askTime();

private:
    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onWritable(pa_stream* stream, size_t size, void* self);
    static void onDrained(pa_stream* stream, int success, void* self);
    static void onTimed(pa_stream* stream, int success, void* self);
    void openStream();
    void fail(int error);

    const QAudioFormat mFormat;
    const std::function<void()> mWake;
    pa_threaded_mainloop* const mLoop;
    // Under the connections' lock.
    pa_context* mContext = nullptr;
    pa_stream* mStream = nullptr;
    pa_operation* mDrain = nullptr;
    pa_operation* mTiming = nullptr;
    State mState = State::Connecting;
    int mError = 0;
    bool mDrained = false;
};
