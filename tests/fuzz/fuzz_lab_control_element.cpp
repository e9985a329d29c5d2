// The lab server's taking of a control request: the queue element's length
// and offset against the segment, the request's words, and the file a name
// may pick.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "lab/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    IpcQueueElement element;
    element.request = input.ConsumeBool() ? kIpcControlRequest : input.ConsumeIntegral<uint32_t>();
    element.length = input.ConsumeIntegral<uint32_t>();
    element.offset = input.ConsumeIntegral<uint32_t>();
    // The server's segment is 512 bytes; other sizes try the bounds arithmetic.
    const size_t segment_size = input.ConsumeBool() ? 512 : input.ConsumeIntegralInRange<size_t>(0, 1024);
    static const char* const kStarts[] = {"/srv/lab/credentials", "credentials", "/credentials", ""};
    const std::string start = kStarts[input.ConsumeIntegralInRange<size_t>(0, 3)];
    std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
    // Exactly the segment's size: a read outside it shows.
    std::vector<uint8_t> segment(segment_size);
    for (size_t i = 0; i < segment_size && i < bytes.size(); ++i) segment[i] = bytes[i];

    lab::ElementCheck check = lab::check_element(element, segment_size);
    if (check == lab::ElementCheck::UnknownRequest) {
        if (element.request == kIpcControlRequest) __builtin_trap();
        return 0;
    }
    bool inside = static_cast<uint64_t>(element.offset) + element.length <= segment_size;
    if ((check == lab::ElementCheck::Ok) != inside) __builtin_trap();
    if (check != lab::ElementCheck::Ok) return 0;
    std::string text(reinterpret_cast<const char*>(segment.data()) + element.offset, element.length);

    std::string argument;
    lab::ControlVerb verb = lab::parse_control_request(text, argument);
    if (verb != lab::ControlVerb::Credentials && verb != lab::ControlVerb::Profile) return 0;
    std::string path, error;
    if (!lab::file_beside(start, argument, path, error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    // Only the start file itself, or a plain name in its directory.
    if (start.empty()) __builtin_trap();
    if (argument.empty()) {
        if (path != start) __builtin_trap();
        return 0;
    }
    if (argument == "." || argument == ".." || argument.find('/') != std::string::npos || argument.size() > 255) {
        __builtin_trap();
    }
    size_t slash = start.rfind('/');
    std::string directory = slash == std::string::npos ? "" : start.substr(0, slash + 1);
    if (path != directory + argument) __builtin_trap();
    return 0;
}
