/*
 * Turns one benchmark history entry into JSON and back, and decides whether an entry may be
 * stored. Reading goes through the field tables, which also drive the ordered_json form; the
 * compact one-line form is written by hand through ObjectWriter and the put overloads. Reading
 * settles only the shape of the data, so a caller runs check_brevant_history_entry on the result
 * before trusting its values. That check applies its rules in a fixed order and ends by writing
 * the entry into a scratch string, which exposes bad UTF-8 and gives the size to compare with the
 * bound.
 */
#include "proofs/benchmark_history_records.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace korvanta::proofs {

// Declared here, outside the unnamed namespace; the definitions stand near the end because they
// use the field tables that follow.
nlohmann::ordered_json to_json(const BrevantBenchmarkMachine& v);
nlohmann::ordered_json to_json(const BrevantBenchmarkEnvironment& v);
nlohmann::ordered_json to_json(const BrevantBenchmarkProtocol& v);
nlohmann::ordered_json to_json(const BrevantBenchmarkMetrics& v);
nlohmann::ordered_json to_json(const BrevantBenchmarkProvenance& v);

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

using core::field;
using core::nested_field;

// Exact keys; on the argument road (objects in byte order) the first fault
// in key order decides.
constexpr core::RecordShape kShape{.strict = true, .array_form = true, .key_order = true};

using Ma = BrevantBenchmarkMachine;
// Each table ties a member to its JSON key. The put overload for the same type repeats these keys
// by hand in the same order, and nothing links the two, so a field added, renamed or moved here
// needs the same change there.
constexpr std::array kMachineFields = {
    field<&Ma::profile_sha256>("profile_sha256"),
    field<&Ma::name>("name"),
    field<&Ma::os>("os"),
    field<&Ma::cpu>("cpu"),
    field<&Ma::gpu>("gpu"),
    field<&Ma::ram_gb>("ram_gb"),
    field<&Ma::vram_gb>("vram_gb"),
};
constexpr core::RecordFields<Ma> kMachine{"BrevantBenchmarkMachine", kMachineFields, kShape};

using En = BrevantBenchmarkEnvironment;
constexpr std::array kEnvironmentFields = {
    field<&En::gpu_driver>("gpu_driver"),       field<&En::cuda_driver_max>("cuda_driver_max"),
    field<&En::rebar_status>("rebar_status"),   field<&En::pcie_link>("pcie_link"),
    field<&En::app_version>("app_version"),     field<&En::build_id>("build_id"),
    field<&En::source_commit>("source_commit"), field<&En::frozen>("frozen"),
    field<&En::time_bounded>("time_bounded"),
};
constexpr core::RecordFields<En> kEnvironment{"BrevantBenchmarkEnvironment", kEnvironmentFields, kShape};

using Pr = BrevantBenchmarkProtocol;
constexpr std::array kProtocolFields = {
    field<&Pr::schema>("schema"),
    field<&Pr::prompt_sha256>("prompt_sha256"),
    field<&Pr::ollama_version>("ollama_version"),
    field<&Pr::settings_sha256>("settings_sha256"),
    field<&Pr::protocol_sha256>("protocol_sha256"),
};
constexpr core::RecordFields<Pr> kProtocol{"BrevantBenchmarkProtocol", kProtocolFields, kShape};

using Me = BrevantBenchmarkMetrics;
constexpr std::array kMetricsFields = {
    field<&Me::generation_tokens_per_second>("generation_tokens_per_second"),
    field<&Me::prompt_tokens_per_second>("prompt_tokens_per_second"),
    field<&Me::elapsed_ms>("elapsed_ms"),
    field<&Me::total_duration_ms>("total_duration_ms"),
    field<&Me::load_duration_ms>("load_duration_ms"),
    field<&Me::eval_duration_ms>("eval_duration_ms"),
    field<&Me::eval_count>("eval_count"),
    field<&Me::gpu_offload_percent>("gpu_offload_percent"),
    field<&Me::runtime_vram_bytes>("runtime_vram_bytes"),
};
constexpr core::RecordFields<Me> kMetrics{"BrevantBenchmarkMetrics", kMetricsFields, kShape};

using Pv = BrevantBenchmarkProvenance;
constexpr std::array kProvenanceFields = {
    field<&Pv::measurement_source>("measurement_source"),
    field<&Pv::runtime_evidence_source>("runtime_evidence_source"),
    field<&Pv::local_only>("local_only"),
    field<&Pv::raw_prompt_stored>("raw_prompt_stored"),
    field<&Pv::raw_output_stored>("raw_output_stored"),
    field<&Pv::cause_proven>("cause_proven"),
};
constexpr core::RecordFields<Pv> kProvenance{"BrevantBenchmarkProvenance", kProvenanceFields, kShape};

// An object is read in place; the array form goes through its object.
template <class R>
std::expected<R, std::string> read_record(const json& value, const core::RecordFields<R>& fields) {
    // A value that is not an object is no failure yet: kShape sets array_form, so
    // core::read_fields is left to accept or refuse it.
    if (value.is_object()) return core::read_object_fields(value, fields);
    return core::read_fields(value, fields);
}

// Plain functions, one per table, because nested_field takes its reader as a template argument.
std::expected<Ma, std::string> read_machine(const json& v) { return read_record(v, kMachine); }
std::expected<En, std::string> read_environment(const json& v) { return read_record(v, kEnvironment); }
std::expected<Pr, std::string> read_protocol(const json& v) { return read_record(v, kProtocol); }
std::expected<Me, std::string> read_metrics(const json& v) { return read_record(v, kMetrics); }
std::expected<Pv, std::string> read_provenance(const json& v) { return read_record(v, kProvenance); }

using E = BrevantBenchmarkHistoryEntry;
// The nested rows name the readers above, so those must come first. write_history_entry repeats
// these keys in this order.
constexpr std::array kEntryFields = {
    field<&E::schema>("schema"),
    field<&E::id>("id"),
    field<&E::created_at_ms>("created_at_ms"),
    field<&E::model>("model"),
    field<&E::runtime>("runtime"),
    field<&E::execution_mode>("execution_mode"),
    field<&E::success>("success"),
    field<&E::timed_out>("timed_out"),
    nested_field<&E::machine, read_machine>("machine"),
    nested_field<&E::protocol, read_protocol>("protocol"),
    nested_field<&E::metrics, read_metrics>("metrics"),
    nested_field<&E::environment, read_environment>("environment"),
    nested_field<&E::provenance, read_provenance>("provenance"),
};
constexpr core::RecordFields<E> kEntry{"BrevantBenchmarkHistoryEntry", kEntryFields, kShape};

// ---- the compact writer

// A JSON string in the canonical form; text that is not UTF-8 is refused.
std::expected<void, std::string> put_text(std::string& out, std::string_view text) {
    // Tested before anything is appended, so a refused text adds no bytes of its own; the key in
    // front of it is already in the output.
    if (const auto bad = core::invalid_utf8_at(text)) {
        return std::unexpected("invalid UTF-8 byte at index " + std::to_string(*bad));
    }
    core::append_json_string(text, out);
    return {};
}

// The largest 64-bit value has 20 digits, so 24 bytes always suffice and the error code needs no
// test.
void put_u64(std::string& out, std::uint64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

void put_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

// Writes "key": and calls put for the value; the first failure stops it.
class ObjectWriter {
public:
    // The opening brace is written on construction, so the writer must be created exactly where
    // its object starts, and close() must be called once, after the last key.
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    // Names go out without escaping, so they must be plain literals with no quote or backslash.
    // The comma comes before each key but the first: "id" after "schema" gives ,"id": and the
    // value must follow directly.
    void key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += name;
        out_ += "\":";
    }
    // After a failure the keys, numbers and flags are still appended but further texts are not.
    // The output is then not valid JSON, and only the result of close() tells the caller so.
    void text(std::string_view name, std::string_view value) {
        key(name);
        if (ok_) {
            auto put = put_text(out_, value);
            if (!put) ok_ = std::unexpected(std::move(put).error());
        }
    }
    void number(std::string_view name, double value) {
        key(name);
        out_ += history_float_text(value);
    }
    void count(std::string_view name, std::uint64_t value) {
        key(name);
        put_u64(out_, value);
    }
    void flag(std::string_view name, bool value) {
        key(name);
        put_bool(out_, value);
    }
    // Takes the result of a nested object written between key() and this call. An earlier failure
    // is kept, so the caller sees the first one.
    void fail(std::expected<void, std::string> result) {
        if (ok_ && !result) ok_ = std::move(result);
    }
    // The brace is added even after a failure; the returned result decides whether the text may be
    // used.
    std::expected<void, std::string> close() {
        out_ += '}';
        return ok_;
    }

private:
    // The caller's string, shared with the writers of nested objects. Each writer has its own
    // first_, so the commas of an inner object do not disturb those of the outer one.
    std::string& out_;
    bool first_ = true;
    std::expected<void, std::string> ok_;
};

// The overloads of put are chosen by the record's type, and the order of their calls is the key
// order in the stored line.
std::expected<void, std::string> put(std::string& out, const Ma& v) {
    ObjectWriter w(out);
    w.text("profile_sha256", v.profile_sha256);
    w.text("name", v.name);
    w.text("os", v.os);
    w.text("cpu", v.cpu);
    w.text("gpu", v.gpu);
    w.number("ram_gb", v.ram_gb);
    w.number("vram_gb", v.vram_gb);
    return w.close();
}

std::expected<void, std::string> put(std::string& out, const Pr& v) {
    ObjectWriter w(out);
    w.text("schema", v.schema);
    w.text("prompt_sha256", v.prompt_sha256);
    w.text("ollama_version", v.ollama_version);
    w.text("settings_sha256", v.settings_sha256);
    w.text("protocol_sha256", v.protocol_sha256);
    return w.close();
}

std::expected<void, std::string> put(std::string& out, const Me& v) {
    ObjectWriter w(out);
    w.number("generation_tokens_per_second", v.generation_tokens_per_second);
    w.number("prompt_tokens_per_second", v.prompt_tokens_per_second);
    w.count("elapsed_ms", v.elapsed_ms);
    w.count("total_duration_ms", v.total_duration_ms);
    w.count("load_duration_ms", v.load_duration_ms);
    w.count("eval_duration_ms", v.eval_duration_ms);
    w.count("eval_count", v.eval_count);
    // An absent percentage is written as null instead of being left out, so the key is present in
    // each line.
    w.key("gpu_offload_percent");
    out += v.gpu_offload_percent ? history_float_text(*v.gpu_offload_percent) : std::string("null");
    w.count("runtime_vram_bytes", v.runtime_vram_bytes);
    return w.close();
}

std::expected<void, std::string> put(std::string& out, const En& v) {
    ObjectWriter w(out);
    w.text("gpu_driver", v.gpu_driver);
    w.text("cuda_driver_max", v.cuda_driver_max);
    w.text("rebar_status", v.rebar_status);
    w.text("pcie_link", v.pcie_link);
    w.text("app_version", v.app_version);
    w.text("build_id", v.build_id);
    w.text("source_commit", v.source_commit);
    w.flag("frozen", v.frozen);
    w.flag("time_bounded", v.time_bounded);
    return w.close();
}

std::expected<void, std::string> put(std::string& out, const Pv& v) {
    ObjectWriter w(out);
    w.text("measurement_source", v.measurement_source);
    w.text("runtime_evidence_source", v.runtime_evidence_source);
    w.flag("local_only", v.local_only);
    w.flag("raw_prompt_stored", v.raw_prompt_stored);
    w.flag("raw_output_stored", v.raw_output_stored);
    w.flag("cause_proven", v.cause_proven);
    return w.close();
}

// ---- the check's text rules

// A bounded text: at most `max` bytes, no code point U+0000-U+001F or
// U+007F-U+009F.
bool bounded(std::string_view text, std::size_t max) {
    // The limit counts bytes, not characters: "é" uses two. Empty text passes, so a field that
    // needs content must be tested for it separately.
    if (text.size() > max) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return false;
        // UTF-8 writes U+0080 to U+009F as C2 followed by 80 to 9F, so C2 85 is refused while C2
        // A0, the no-break space, passes. A lone C2 at the end also passes here; put_text judges
        // whether the text is valid UTF-8.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

// NaN and both infinities fail the finite test; negative zero passes, since -0.0 < 0 is false.
bool non_negative(double v) { return std::isfinite(v) && !(v < 0); }

// The length limits are inclusive, and the ranges are spelled out, so the locale has no influence
// on what counts as a letter.
bool id_ok(std::string_view id) {
    if (id.size() < 8 || id.size() > 96) return false;
    for (char c : id) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

// The length of the Unicode white space at the start of text (0 when none).
std::size_t white_space_at(std::string_view text) {
    if (text.empty()) return 0;
    const auto b = static_cast<unsigned char>(text[0]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
    auto is = [&](std::string_view seq) { return text.starts_with(seq) ? seq.size() : 0; };
    if (b == 0xC2) {
        // At most one of the two sequences can match, so the sum is either 2 or 0. They are U+0085
        // and U+00A0.
        if (std::size_t n = is("\xC2\x85") + is("\xC2\xA0")) return n;
    } else if (b == 0xE1) {
        return is("\xE1\x9A\x80");
    } else if (b == 0xE2) {
        if (text.size() >= 3 && static_cast<unsigned char>(text[1]) == 0x80) {
            const auto c = static_cast<unsigned char>(text[2]);
            // With E2 80 in front, these third bytes are U+2000 to U+200A, U+2028, U+2029 and
            // U+202F. The other E2 case, U+205F, is tested below.
            if ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF) return 3;
        }
        return is("\xE2\x81\x9F");
    } else if (b == 0xE3) {
        return is("\xE3\x80\x80");
    }
    return 0;
}

}  // namespace

// Empty text counts as blank. Each pass removes at least one byte or returns, so the loop ends.
// The same rule skips blank lines of the file and refuses a blank model name.
bool history_text_is_blank(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = white_space_at(text);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

ordered_json to_json(const BrevantBenchmarkMachine& v) { return core::write_fields(v, kMachine); }
ordered_json to_json(const BrevantBenchmarkEnvironment& v) { return core::write_fields(v, kEnvironment); }
ordered_json to_json(const BrevantBenchmarkProtocol& v) { return core::write_fields(v, kProtocol); }
ordered_json to_json(const BrevantBenchmarkMetrics& v) { return core::write_fields(v, kMetrics); }
ordered_json to_json(const BrevantBenchmarkProvenance& v) { return core::write_fields(v, kProvenance); }

std::expected<BrevantBenchmarkHistoryEntry, std::string> read_history_entry_value(const json& value) {
    return read_record(value, kEntry);
}

// Gives an entry of the right shape only; ranges, lengths and flags are still unchecked.
std::expected<BrevantBenchmarkHistoryEntry, std::string> read_history_entry_text(std::string_view line) {
    auto value = KVH_TRY(core::parse_json_strict(line));
    return read_record(value, kEntry);
}

// Shortest digits that read back as the same double, with a form that always shows a float: 80
// gives "80.0", 0.5 gives "0.5", 1e16 gives "1e16". NaN and infinity have no JSON number and
// become null.
std::string history_float_text(double value) {
    if (!std::isfinite(value)) return "null";
    // Zero needs its own case: it lies below the 1e-5 limit and would otherwise come out as "0e0".
    // The equality also holds for -0.0, so the sign bit tells them apart.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buf[64];
    const double magnitude = std::fabs(value);
    // The lower limit is included and the upper one is not: 1e-5 is written as "0.00001", 1e16 in
    // exponent form.
    if (magnitude >= 1e-5 && magnitude < 1e16) {
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
        std::string out(buf, end);
        if (out.find('.') == std::string::npos) out += ".0";
        return out;
    }
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string out(buf, end);
    // 2.5e-07 → 2.5e-7, 1e+16 → 1e16.
    const std::size_t e = out.find('e');
    std::string exponent = out.substr(e + 1);
    const bool negative = exponent.starts_with('-');
    if (exponent.starts_with('-') || exponent.starts_with('+')) exponent.erase(0, 1);
    // For "07" the first non-zero digit is at 1, so one character goes and "7" stays; "16" loses
    // nothing. The size() - 1 bound keeps one digit even if all were zeros.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return out.substr(0, e + 1) + (negative ? "-" : "") + exponent;
}

// Appends to the string without clearing it and adds no line feed; append_entries_in relies on
// both to build several lines in one buffer. After a failure the string holds a partial entry.
std::expected<void, std::string> write_history_entry(const BrevantBenchmarkHistoryEntry& v, std::string& out) {
    ObjectWriter w(out);
    w.text("schema", v.schema);
    w.text("id", v.id);
    w.count("created_at_ms", v.created_at_ms);
    w.text("model", v.model);
    w.text("runtime", v.runtime);
    w.text("execution_mode", v.execution_mode);
    w.flag("success", v.success);
    w.flag("timed_out", v.timed_out);
    w.key("machine");
    // The nested object is written into the same string straight after its key, before fail()
    // looks at the result, so the order of these two lines must stay.
    w.fail(put(out, v.machine));
    w.key("protocol");
    w.fail(put(out, v.protocol));
    w.key("metrics");
    w.fail(put(out, v.metrics));
    w.key("environment");
    w.fail(put(out, v.environment));
    w.key("provenance");
    w.fail(put(out, v.provenance));
    return w.close();
}

ordered_json history_entry_json(const BrevantBenchmarkHistoryEntry& entry) { return core::write_fields(entry, kEntry); }

// For a single check. Loops over many entries use the other overload and pass one string, whose
// memory can then be reused.
std::expected<void, std::string> check_brevant_history_entry(const BrevantBenchmarkHistoryEntry& entry) {
    std::string scratch;
    return check_brevant_history_entry(entry, scratch);
}

// The first broken rule decides the message. After success, scratch holds the entry's compact
// line; after an early refusal it may still hold text from a previous call.
std::expected<void, std::string> check_brevant_history_entry(const BrevantBenchmarkHistoryEntry& e,
                                                             std::string& scratch) {
    auto refuse = [](std::string_view message) { return std::unexpected(std::string(message)); };
    if (e.schema != kHistoryEntrySchema) return refuse("Schema d'historique Brevant incompatible.");
    if (!id_ok(e.id)) return refuse("Identifiant de mesure Brevant invalide.");

    const auto& m = e.machine;
    const auto& p = e.protocol;
    // Of the texts bounded here only the model must contain more than white space; the runtime or
    // a machine name may be empty. A zero creation time is refused.
    const bool contract = e.created_at_ms != 0 && bounded(e.model, 200) && !history_text_is_blank(e.model) &&
                          bounded(e.runtime, 80) && bounded(e.execution_mode, 40) && bounded(m.name, 200) &&
                          bounded(m.os, 200) && bounded(m.cpu, 240) && bounded(m.gpu, 240) &&
                          core::is_hex_digest(m.profile_sha256) && bounded(p.schema, 120) &&
                          bounded(p.ollama_version, 80) && core::is_hex_digest(p.prompt_sha256) &&
                          core::is_hex_digest(p.settings_sha256) && core::is_hex_digest(p.protocol_sha256);
    if (!contract) return refuse("Contrat de mesure Brevant invalide.");

    const auto& x = e.metrics;
    // A missing percentage is accepted, and 0 and 100 are both inside the range.
    const bool offload_ok =
        !x.gpu_offload_percent ||
        (std::isfinite(*x.gpu_offload_percent) && !(*x.gpu_offload_percent < 0) && !(*x.gpu_offload_percent > 100));
    // NaN and infinity must stop here, since the writer would turn them into null and lose the
    // value.
    if (!non_negative(m.ram_gb) || !non_negative(m.vram_gb) || !non_negative(x.generation_tokens_per_second) ||
        !non_negative(x.prompt_tokens_per_second) || !offload_ok)
        return refuse("Metriques de mesure Brevant invalides.");

    const auto& pv = e.provenance;
    // Reading accepts either value of these flags; only this combination may be stored: local_only
    // true and the other three false.
    if (!pv.local_only || pv.raw_prompt_stored || pv.raw_output_stored || pv.cause_proven)
        return refuse("Frontiere de confidentialite de l'historique Brevant invalide.");

    const auto& en = e.environment;
    const bool metadata = bounded(en.gpu_driver, 120) && bounded(en.cuda_driver_max, 120) &&
                          bounded(en.rebar_status, 80) && bounded(en.pcie_link, 80) && bounded(en.app_version, 80) &&
                          bounded(en.build_id, 120) && bounded(en.source_commit, 120) &&
                          bounded(pv.measurement_source, 120) && bounded(pv.runtime_evidence_source, 120);
    if (!metadata) return refuse("Metadonnees de mesure Brevant invalides.");

    // The writer appends, so text left from a previous entry would be added to this one's size.
    scratch.clear();
    KVH_TRY_PREFIXED("Mesure Brevant illisible: ", write_history_entry(e, scratch));
    // This measures the written form, where escaping counts: a quote inside a text takes two
    // bytes. The line feed is not included; kHistoryMaxBytes allows one more byte per line for it.
    if (scratch.size() > kHistoryEntryMaxBytes) return refuse("Mesure Brevant trop volumineuse.");
    return {};
}

}  // namespace korvanta::proofs
