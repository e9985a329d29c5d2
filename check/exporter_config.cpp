/*
 * Builds an ExporterConfig in two layers: built-in modules and loopback networks first, then what
 * the YAML text says on top. read_exporter_config loads the file and hands it to
 * parse_exporter_config, where yaml-cpp's exceptions become messages. Values are checked while
 * they are read, so the first bad entry ends the work and the config may then hold part of the
 * file; it is fit for use only after true. find_module and target_allowed are the lookups made on
 * the finished config.
 */
#include "check/exporter_config.h"

#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "check/monitor_texts.h"

namespace check {
namespace {

void add_builtin(ExporterConfig& c) {
    struct Builtin {
        const char* name;
        std::vector<std::string> checks;
    };
    const Builtin builtins[] = {
        {"connect", {"method.*", "connect.ipv4", "latency.connect"}},
        {"bind", {"method.*", "connect.ipv4", "bind.*"}},
        {"udp", {"method.*", "connect.ipv4", "udp.*"}},
        {"full", {"*"}},
    };
    for (const Builtin& b : builtins) {
        ProbeModule m;
        m.name = b.name;
        m.checks = b.checks;
        c.modules.push_back(m);
    }
    Network loopback4, loopback6;
    parse_network("127.0.0.0/8", &loopback4);
    parse_network("::1/128", &loopback6);
    // Without an allowed_targets list in the file, only this machine itself can be probed.
    c.allowed_targets = {loopback4, loopback6};
}

// Line ends at the close of the file are dropped, as editors tend to add them; a newline further
// in is refused. 1 to 255 bytes is what the one-byte length of a SOCKS5 password login (RFC 1929)
// can carry.
bool read_password(const std::string& path, std::string* out, char* error, size_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::snprintf(error, size, kConfigPasswordFile, path.c_str());
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty() || text.size() > 255 || text.find('\n') != std::string::npos) {
        std::snprintf(error, size, kConfigPasswordLength, path.c_str());
        return false;
    }
    *out = text;
    return true;
}

// yaml-cpp reports by exceptions: they stop here, as a message.
bool parse_module(const std::string& name, const YAML::Node& node, ProbeModule* m, char* error, size_t size) {
    m->name = name;
    if (!node.IsMap()) {
        std::snprintf(error, size, kConfigModuleNotMap, name.c_str());
        return false;
    }
    for (const auto& field : node) {
        std::string key = field.first.as<std::string>();
        const YAML::Node& value = field.second;
        if (key == "checks") {
            if (!value.IsSequence() || value.size() == 0) {
                std::snprintf(error, size, kConfigChecks, name.c_str());
                return false;
            }
            for (const auto& pattern : value) m->checks.push_back(pattern.as<std::string>());
        } else if (key == "user") {
            m->user = value.as<std::string>();
            if (m->user.empty() || m->user.size() > 255) {
                std::snprintf(error, size, kConfigUser, name.c_str());
                return false;
            }
        } else if (key == "password_file") {
            if (!read_password(value.as<std::string>(), &m->password, error, size)) return false;
        } else if (key == "timeout") {
            double seconds = value.as<double>();
            // Written as a negated range so that YAML's .nan is refused too; 2.5 becomes 2500 ms.
            if (!(seconds > 0 && seconds <= 300)) {
                std::snprintf(error, size, kConfigTimeout, name.c_str());
                return false;
            }
            m->timeout_ms = static_cast<int>(seconds * 1000);
        } else if (key == "foreign") {
            m->foreign = value.as<std::string>();
        } else if (key == "ftp") {
            m->ftp = value.as<std::string>();
        } else {
            // An unknown key is an error, so that a misspelt setting is not quietly left out.
            std::snprintf(error, size, kConfigUnknownKey, key.c_str(), name.c_str());
            return false;
        }
    }
    // Catches a module with no checks key at all; an empty list was refused above.
    if (m->checks.empty()) {
        std::snprintf(error, size, kConfigChecks, name.c_str());
        return false;
    }
    // Tested after the loop, since user and password_file may come in either order.
    if (!m->user.empty() && m->password.empty()) {
        std::snprintf(error, size, kConfigNoPassword, name.c_str());
        return false;
    }
    return true;
}

bool parse_node(const YAML::Node& root, ExporterConfig* c, char* error, size_t size) {
    // An empty file, or one with only comments, leaves the built-ins as they are.
    if (root.IsNull()) return true;
    if (!root.IsMap()) {
        std::snprintf(error, size, "%s", kConfigNotMap);
        return false;
    }
    for (const auto& top : root) {
        std::string key = top.first.as<std::string>();
        if (key == "modules") {
            if (!top.second.IsMap()) {
                std::snprintf(error, size, "%s", kConfigModulesNotMap);
                return false;
            }
            for (const auto& entry : top.second) {
                // Starts empty, so a module of a known name replaces the old one whole: a
                // "connect" with only a timeout is refused for want of checks, not merged with the
                // built-in.
                ProbeModule m;
                if (!parse_module(entry.first.as<std::string>(), entry.second, &m, error, size)) return false;
                bool replaced = false;
                for (ProbeModule& existing : c->modules) {
                    if (existing.name == m.name) {
                        existing = m;
                        replaced = true;
                    }
                }
                if (!replaced) c->modules.push_back(m);
            }
        } else if (key == "allowed_targets") {
            if (!top.second.IsSequence()) {
                std::snprintf(error, size, "%s", kConfigAllowedNotList);
                return false;
            }
            // The file's list replaces the loopback default: to keep loopback it must be listed
            // again, and an empty list allows no target.
            c->allowed_targets.clear();
            for (const auto& item : top.second) {
                std::string text = item.as<std::string>();
                Network n;
                if (!parse_network(text.c_str(), &n)) {
                    std::snprintf(error, size, kConfigBadNetwork, text.c_str());
                    return false;
                }
                c->allowed_targets.push_back(n);
            }
        } else {
            std::snprintf(error, size, kConfigUnknownTop, key.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

bool parse_exporter_config(const char* text, ExporterConfig* config, char* error, size_t size) {
    *config = ExporterConfig{};
    add_builtin(*config);
    try {
        return parse_node(YAML::Load(text), config, error, size);
    } catch (const YAML::BadConversion& e) {
        // BadConversion is caught ahead of its base class Exception. yaml-cpp counts lines from 0,
        // hence the + 1.
        std::snprintf(error, size, kConfigWrongKind, e.mark.line + 1);
        return false;
    } catch (const YAML::Exception& e) {
        std::snprintf(error, size, kConfigYaml, e.what());
        return false;
    }
}

bool read_exporter_config(const char* path, ExporterConfig* config, char* error, size_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::snprintf(error, size, kConfigUnreadable, path);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return parse_exporter_config(text.str().c_str(), config, error, size);
}

// The pointer leads into config.modules and holds only while that vector is unchanged; null when
// no module has exactly this name.
const ProbeModule* find_module(const ExporterConfig& config, const char* name) {
    for (const ProbeModule& m : config.modules) {
        if (m.name == name) return &m;
    }
    return nullptr;
}

// Takes numeric addresses only: text that does not parse as one is refused, not looked up as a
// name.
bool target_allowed(const ExporterConfig& config, const char* address) {
    platform::Endpoint e;
    if (!platform::parse_numeric_address(address, &e)) return false;
    for (const Network& n : config.allowed_targets) {
        if (in_network(e, n)) return true;
    }
    return false;
}

}  // namespace check
