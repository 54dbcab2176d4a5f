// Writes the seed corpus of fuzz_xsplit_message: the fake plugin's answers
// and events of the XSplit tests, one file each.
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const char* const messages[] = {
        "GetDLLVersion@@@@@{\"version\":\"1.2.3.4\"}",
        "getVersion@@@@@{\"version\":\"5.6.7\"}",
        "enumerateScenes@@@@@{\"scenes\":[\"A\",\"\",\"B\",5,\"C\"]}",
        "changeScene@@@@@{\"activeScene\":\"4\"}",
        "getActiveScene@@@@@{\"activeScene\":\"4294967295\"}",
        "EventSceneLoaded@@@@@{\"activeScene\":\"12\"}",
        ("enumerateSources@@@@@{\"sources\":[{\"name\":\"N\",\"id\":\"I\"},{\"name\":\"\",\"id\":\"J\"},{\"id\":\"K\"}]"
         "}"),
        "enumerateMediaSources@@@@@{\"sources\":[{\"name\":\"Clip\",\"id\":\"v1\"}]}",
        "enumerateLinkedSources@@@@@{\"source\":\"S\",\"itemList\":[\"a\",\"\",\"b\"]}",
        "toggleSource@@@@@{\"source\":\"S\",\"enabled\":\"true\"}",
        "isSourceEnabled@@@@@{\"source\":\"S\",\"enabled\":true}",
        "EventSourceEnabled@@@@@{\"source\":\"S\",\"enabled\":1}",
        "isSourcePlaying@@@@@{\"source\":\"M\",\"state\":\"playing\"}",
        "EventSourcePlaying@@@@@{\"source\":\"M\",\"state\":true}",
        "enumerateOutputs@@@@@{\"outputs\":[\"Local\",\"\",3,\"Twitch\"]}",
        "checkOutputActive@@@@@{\"output\":\"O\",\"state\":\"started\"}",
        "EventOutputStatus@@@@@{\"output\":\"O\",\"state\":true}",
        "toggleAudioMic@@@@@{\"audioDevice\":\"d\",\"enabled\":\"true\"}",
        "EventSpeakerEnabled@@@@@{\"enabled\":true}",
        "pushToTalk@@@@@{\"ptt\":\"true\"}",
        "screenshot@@@@@{\"screenshot\":\"/home/u/shot.png\"}",
        "isAudioMicEnabled@@@@@",
    };
    int n = 0;
    for (const char* message : messages) {
        const std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
        FILE* file = fopen(path.c_str(), "wb");
        if (!file)
            return 1;
        fwrite(message, 1, std::string(message).size() + 1, file); // with the NUL
        fclose(file);
    }
    return 0;
}
