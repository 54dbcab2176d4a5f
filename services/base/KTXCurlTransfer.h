// The libcurl transfers of one worker thread, which the worker's owner can
// end at once from its own thread: a transfer under way is abandoned the
// moment end() is called, whether it waits on the name server, a connection
// or a silent peer, so that the owner's end (removing an account, quitting)
// never waits on the network.
//
// libcurl's own curl_easy_perform looks at an abort flag only when its wait
// wakes (up to a second with a silent peer), and an abort during the name
// lookup then waits for the lookup thread (up to the resolver's time-out,
// some 10 s with a name server that never answers). So each transfer runs
// here in a multi handle of its own, whose wait end() wakes, and with
// CURLOPT_QUICK_EXIT, which leaves an unfinished lookup thread to finish
// and free itself. As with curl_easy_perform, nothing (no connection, no
// looked-up address) is kept from one transfer to the next. The easy
// handle's options (time-outs, protocols, TLS checks) are the caller's.
//
// perform() runs on one thread at a time (the worker's); end() and ended()
// from any thread while this object lives.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <mutex>

class KTXCurlTransfer
{
public:
    KTXCurlTransfer() = default;
    KTXCurlTransfer(const KTXCurlTransfer&) = delete;
    KTXCurlTransfer& operator=(const KTXCurlTransfer&) = delete;

    // Runs the transfer set up in easy to its end and gives its result:
    // CURLE_ABORTED_BY_CALLBACK when end() cut it short or came before it
    // (nothing then goes out), CURLE_FAILED_INIT when libcurl could not
    // take it. The easy handle stays the caller's.
    CURLcode perform(CURL* easy);
    // The transfer under way ends at once, and every later one does not
    // start.
    void end();
    bool ended() const { return mEnded.load(); }

private:
    std::mutex mMutex;       // guards mMulti against its end
    CURLM* mMulti = nullptr; // of the transfer under way
    std::atomic<bool> mEnded{false};
};
