// The lab server's reading of the user name and password sub-negotiation,
// the comparison with the credentials in force, and the user's log text.
#include <string>

#include "tests/fuzz/lab_scan.h"

namespace {

void check_printable(const std::string& text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') __builtin_trap();
    for (char c : text) {
        if (c < 0x20 || c >= 0x7f) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> buffer;
    lab::UserPassword given;
    lab::Scan scan = scan_like_the_session(
        data, size, [&](const uint8_t* d, size_t n) { return lab::scan_user_password(d, n, given); }, buffer);
    if (scan.status != lab::ScanStatus::Complete) return 0;
    if (given.version != 1 && given.version != 5) __builtin_trap();
    if (scan.size != 3 + given.user.size() + given.password.size()) __builtin_trap();
    // What follows the message is the expected pair: a client may send anything.
    std::string rest(reinterpret_cast<const char*>(data) + scan.size, size - scan.size);
    size_t colon = rest.find(':');
    std::string user = colon == std::string::npos ? rest : rest.substr(0, colon);
    std::string password = colon == std::string::npos ? "" : rest.substr(colon + 1);
    const std::pair<std::string, std::string> expected[] = {
        {user, password}, {given.user, given.password}, {"kit", "s3cret-lab"}, {"", ""}};
    for (const auto& [u, p] : expected) {
        bool same = given.user == u && given.password == p;
        if (lab::credentials_match(given, u, p) != same) __builtin_trap();
    }
    check_printable(lab::printable(reinterpret_cast<const uint8_t*>(given.user.data()), given.user.size()));
    return 0;
}
