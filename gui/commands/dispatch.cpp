// Command routing: the exact five names, the decoding of each argument
// object, and the one place where anything thrown inside a command becomes an
// error reply (a worker thread must never end on an exception).
#include <exception>
#include <limits>

#include "commands.hpp"

namespace korvane::shell {

namespace {

struct ArgError {
    std::string text;
};

class Args {
public:
    Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

    // Every command's argument record must be an object (empty or not), even
    // for a command that takes no argument; checked once, before routing, so
    // the readers below may assume it.
    void require_object() const {
        if (!args_.is_object()) throw not_object();
    }

    std::string text(const char* key) const {
        const Json& v = required(key);
        if (!v.is_string()) throw bad(key, "expected a string");
        return v.get<std::string>();
    }

    // A string, null or absent.
    std::optional<std::string> optional_text(const char* key) const {
        auto it = args_.find(key);
        if (it == args_.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) throw bad(key, "expected a string or null");
        return it->get<std::string>();
    }

    std::vector<std::string> text_list(const char* key) const {
        const Json& v = required(key);
        if (!v.is_array()) throw bad(key, "expected a sequence of strings");
        std::vector<std::string> out;
        for (const auto& item : v) {
            if (!item.is_string()) throw bad(key, "expected a sequence of strings");
            out.push_back(item.get<std::string>());
        }
        return out;
    }

    // A whole, non-negative number no larger than `max`: a fraction, a
    // negative number or a larger one is refused, never rounded or wrapped.
    std::uint64_t unsigned_number(const char* key, std::uint64_t max, const char* what) const {
        const Json& v = required(key);
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
        throw bad(key, std::string("expected ") + what);
    }

private:
    const Json& required(const char* key) const {
        auto it = args_.find(key);
        if (it == args_.end() || it->is_null()) throw bad(key, std::string("missing required key ") + key);
        return *it;
    }
    ArgError bad(const char* key, const std::string& why) const {
        return ArgError{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + why};
    }
    ArgError not_object() const {
        return ArgError{"invalid args for command `" + std::string(command_) + "`: expected an object"};
    }

    std::string_view command_;
    const Json& args_;
};

CommandReply ok(Json value) { return CommandReply{true, std::move(value), {}}; }
CommandReply error(std::string text) { return CommandReply{false, nullptr, std::move(text)}; }

CommandReply status_reply(const Status<std::string>& status) {
    return status ? ok(nullptr) : error(status.error());
}

CommandReply run_named(std::string_view name, const Json& args, const RunEnvironment& env) {
    const Args a(name, args);
    a.require_object();
    if (name == "run_korvane") {
        // Decode every argument before anything runs.
        std::string input = a.text("inputPath");
        std::optional<std::string> export_dir = a.optional_text("exportDir");
        std::string phase = a.text("phase");
        auto result = run_korvane(input, export_dir, phase, env);
        return result ? ok(to_json(*result)) : error(result.error());
    }
    if (name == "make_thumbnails") {
        std::vector<std::string> paths = a.text_list("paths");
        auto edge = static_cast<std::uint32_t>(
            a.unsigned_number("maxEdge", std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit number"));
        auto thumbs = make_thumbnails(paths, edge);
        if (!thumbs) return error(thumbs.error());
        Json list = Json::array();
        for (const ProofThumb& t : *thumbs) list.push_back(to_json(t));
        return ok(std::move(list));
    }
    if (name == "read_text_snippet") {
        std::string path = a.text("path");
        std::uint64_t max_chars =
            a.unsigned_number("maxChars", std::numeric_limits<std::uint64_t>::max(), "an unsigned number");
        auto text = read_text_snippet(path, max_chars);
        return text ? ok(*text) : error(text.error());
    }
    if (name == "reveal_in_folder") return status_reply(reveal_in_folder(a.text("path")));
    return status_reply(discard_preview_staging());
}

}  // namespace

bool is_command(std::string_view name) {
    return name == "run_korvane" || name == "make_thumbnails" || name == "read_text_snippet" ||
           name == "reveal_in_folder" || name == "discard_preview_staging";
}

std::optional<CommandReply> dispatch(std::string_view name, const Json& args, const RunEnvironment& env) {
    if (!is_command(name)) return std::nullopt;
    try {
        return run_named(name, args, env);
    } catch (const ArgError& e) {
        return error(e.text);
    } catch (const std::exception& e) {
        return error(std::string("The command ") + std::string(name) + " stopped unexpectedly: " + e.what());
    } catch (...) {
        return error(std::string("The command ") + std::string(name) + " stopped unexpectedly.");
    }
}

Json envelope(const CommandReply& reply) {
    Json out = Json::object();
    out["ok"] = reply.ok;
    if (reply.ok) {
        out["value"] = reply.value;
    } else {
        out["error"] = reply.error;
    }
    return out;
}

}  // namespace korvane::shell
