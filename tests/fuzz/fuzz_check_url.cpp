// sockscheck's SERVER: HOST[:PORT] or a socks5:// URL, any bytes a script
// may pass on its command line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size < 600 ? size : 600);
    text.resize(std::strlen(text.c_str()));
    check::ServerText t;
    check::ServerForm form = check::parse_server(text.c_str(), &t);
    if (form == check::ServerForm::Ok) {
        size_t host = std::strlen(t.host);
        if (host == 0 || host > 255 || t.port == 0) __builtin_trap();
        if (t.user_given != (t.user[0] != '\0') || std::strlen(t.user) > 255) __builtin_trap();
        // A USER comes only from a URL, and only before an "@".
        if (t.user_given && (text.find("://") == std::string::npos || text.find('@') == std::string::npos)) {
            __builtin_trap();
        }
    }
    // A password is never taken: a ":" in USER comes only from its escape.
    if (form == check::ServerForm::Ok && std::strchr(t.user, ':') != nullptr && text.find("%3a") == std::string::npos &&
        text.find("%3A") == std::string::npos) {
        __builtin_trap();
    }
    if (text.find("://") == std::string::npos) {
        char host[256];
        uint16_t port = 1080;
        bool given = false;
        bool split = check::split_server(text.c_str(), host, sizeof host, &port, &given);
        if (split != (form == check::ServerForm::Ok)) __builtin_trap();
    }
    return 0;
}
