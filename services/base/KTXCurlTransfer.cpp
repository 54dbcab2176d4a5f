#include "services/base/KTXCurlTransfer.h"

namespace {

// The longest wait between two looks at the transfer; libcurl shortens it
// to its own next time-out, and end() cuts it short.
const int kWaitMs = 1000;

// Runs the transfer in multi until it is done or ended is set, and gives
// its result.
CURLcode run(CURLM* multi, CURL* easy, const std::atomic<bool>& ended)
{
    // end() sets the flag before it wakes the wait, so a wake-up that comes
    // between the look at the flag and the wait still ends the wait.
    while (!ended) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            return CURLE_FAILED_INIT;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                return message->data.result;
        }
        if (running == 0)
            return CURLE_FAILED_INIT;
        if (curl_multi_poll(multi, nullptr, 0, kWaitMs, nullptr) != CURLM_OK)
            return CURLE_FAILED_INIT;
    }
    return CURLE_ABORTED_BY_CALLBACK;
}

} // namespace

CURLcode KTXCurlTransfer::perform(CURL* easy)
{
    if (mEnded)
        return CURLE_ABORTED_BY_CALLBACK;
    CURLM* multi = easy ? curl_multi_init() : nullptr;
    if (!multi)
        return CURLE_FAILED_INIT;
#if LIBCURL_VERSION_NUM >= 0x075700
    // An abandoned name lookup is left to finish on its own thread (which
    // frees what it holds) instead of being waited for.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mEnded) {
            mMulti = multi;
            started = true;
        }
    }
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    if (started) {
        if (curl_multi_add_handle(multi, easy) == CURLM_OK) {
            result = run(multi, easy, mEnded);
            // Closes a connection still open; with the quick exit above it
            // does not wait for a name lookup under way.
            curl_multi_remove_handle(multi, easy);
        } else {
            result = CURLE_FAILED_INIT;
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mMulti = nullptr;
    }
    curl_multi_cleanup(multi);
    return result;
}

void KTXCurlTransfer::end()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mEnded = true;
    if (mMulti)
        curl_multi_wakeup(mMulti);
}
