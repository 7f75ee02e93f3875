#pragma once
// A record described once: its field list (name, member, presence, reading
// rule) drives the writer in declared order, the reader (RecordReader based),
// the array form and, for strict records, the exact key set.
//
//   constexpr std::array kFields = {
//       core::field<&Entry::id>("id"),
//       core::field<&Entry::note>("note", core::Presence::optional),
//   };
//   constexpr core::RecordFields<Entry> kEntry{"Entry", kFields, {.strict = true}};
//   ordered_json out = core::write_fields(entry, kEntry);
//   auto back = core::read_fields(value, kEntry);
//
// Templates only: include this header from records .cpp files alone.
#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_records.hpp"
#include "core/json_value.hpp"
#include "core/try.hpp"

namespace korvanta::core {

// Required: "missing field `x`" when absent. Defaulted: the member's empty
// value when absent. Optional: none when absent or null.
enum class Presence { required, defaulted, optional };

template <class R>
struct Field {
    std::string_view name;
    Presence presence = Presence::required;
    nlohmann::ordered_json (*write)(const R& record) = nullptr;
    void (*read)(RecordReader& reader, std::string_view key, Presence presence, R& record) = nullptr;
    // Whether an array form shorter than the record must still reach this
    // member though it may be null (see needed_in_array).
    bool array_needed = false;
};

// The field, marked as one an array form may not leave out even though its
// value may be null.
template <class R>
constexpr Field<R> needed_in_array(Field<R> f) {
    f.array_needed = true;
    return f;
}

// Whether an array form must reach the field: a required one or one marked.
template <class R>
constexpr bool array_needs(const Field<R>& f) {
    return f.presence == Presence::required || f.array_needed;
}

struct RecordShape {
    // Keys outside the list are refused ("unknown field ...").
    bool strict = false;
    // An array in declared order is read like the object.
    bool array_form = true;
    // An object's members are read in its own key order (byte order) and
    // missing members reported after them, so the first refusal is the one
    // of the first key; an array is still read in declared order.
    bool key_order = false;
};

namespace record_fields_detail {
// Never defined: reaching it while a field list is checked at compile time
// stops the build.
void field_list_has_an_empty_or_repeated_name();
}  // namespace record_fields_detail

// A record's field list. Built at compile time only: a list with an empty
// name, or with a name given twice, does not compile.
template <class R>
struct RecordFields {
    std::string_view record_name;
    std::span<const Field<R>> fields;
    RecordShape shape{};

    consteval RecordFields(std::string_view name, std::span<const Field<R>> list, RecordShape record_shape = {})
        : record_name(name), fields(list), shape(record_shape) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].name.empty()) record_fields_detail::field_list_has_an_empty_or_repeated_name();
            for (std::size_t j = i + 1; j < list.size(); ++j) {
                if (list[i].name == list[j].name) record_fields_detail::field_list_has_an_empty_or_repeated_name();
            }
        }
    }
};

// Whether the list has a field of that name; for compile-time checks of keys
// written elsewhere (aliases, schema keys).
template <class R, std::size_t N>
constexpr bool has_field(const std::array<Field<R>, N>& fields, std::string_view name) {
    for (const auto& f : fields) {
        if (f.name == name) return true;
    }
    return false;
}

// The field names in declared order.
template <class R>
std::vector<std::string_view> field_names(const RecordFields<R>& record) {
    std::vector<std::string_view> names;
    names.reserve(record.fields.size());
    for (const auto& f : record.fields) names.push_back(f.name);
    return names;
}

// Elements the array form must hold: every field up to the last one that is
// not optional.
template <class R>
std::size_t array_prefix(const RecordFields<R>& record) {
    std::size_t prefix = 0;
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        if (record.fields[i].presence != Presence::optional) prefix = i + 1;
    }
    return prefix;
}

namespace record_fields_detail {

template <class T>
struct MemberOf;
template <class R, class M>
struct MemberOf<M R::*> {
    using record = R;
    using member = M;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

std::uint32_t u32_in_range(RecordReader& r, std::uint64_t value);

// The JSON form of one value.
template <class M>
nlohmann::ordered_json write_value(const M& value) {
    if constexpr (IsOptional<M>::value) {
        return value ? write_value(*value) : nlohmann::ordered_json(nullptr);
    } else if constexpr (IsVector<M>::value) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& item : value) out.push_back(write_value(item));
        return out;
    } else if constexpr (std::is_same_v<M, double>) {
        return write_f64(value);
    } else if constexpr (std::is_same_v<M, u128>) {
        return write_u128(value);
    } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, bool> || std::is_integral_v<M>) {
        return nlohmann::ordered_json(value);
    } else {
        return to_json(value);  // a nested record's own writer
    }
}

// Whether write_value has a form for the type (a nested record needs its
// to_json).
template <class M>
constexpr bool writable() {
    if constexpr (IsOptional<M>::value || IsVector<M>::value) {
        return writable<typename M::value_type>();
    } else if constexpr (std::is_same_v<M, std::string> || std::is_arithmetic_v<M> || std::is_same_v<M, u128>) {
        return true;
    } else {
        return requires(const M& value) { to_json(value); };
    }
}

// One present value read by its type's rule.
template <class M>
M read_required(RecordReader& r, std::string_view key) {
    if constexpr (std::is_same_v<M, std::string>) {
        return r.string(key);
    } else if constexpr (std::is_same_v<M, bool>) {
        return r.boolean(key);
    } else if constexpr (std::is_same_v<M, std::uint32_t>) {
        const std::uint64_t v = r.u64(key);
        return r.ok() ? u32_in_range(r, v) : 0;
    } else if constexpr (std::is_same_v<M, std::uint64_t> || std::is_same_v<M, u128>) {
        return r.u64(key);
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
        return r.i64(key);
    } else if constexpr (std::is_same_v<M, double>) {
        return r.f64(key);
    } else {
        static_assert(!sizeof(M), "no reading rule for this member type: give the field a reader");
    }
}

template <class M>
M read_optional(RecordReader& r, std::string_view key) {
    using V = typename M::value_type;
    if constexpr (std::is_same_v<V, std::string>) {
        return r.optional_string(key);
    } else if constexpr (std::is_same_v<V, bool>) {
        return r.optional_boolean(key);
    } else if constexpr (std::is_same_v<V, std::uint32_t>) {
        const std::optional<std::uint64_t> v = r.optional_u64(key);
        if (!v || !r.ok()) return std::nullopt;
        return u32_in_range(r, *v);
    } else if constexpr (std::is_same_v<V, std::uint64_t>) {
        return r.optional_u64(key);
    } else if constexpr (std::is_same_v<V, std::int64_t>) {
        return r.optional_i64(key);
    } else if constexpr (std::is_same_v<V, double>) {
        return r.optional_f64(key);
    } else {
        static_assert(!sizeof(M), "no reading rule for this member type: give the field a reader");
    }
}

template <auto Member>
nlohmann::ordered_json write_member(const typename MemberOf<decltype(Member)>::record& record) {
    return write_value(record.*Member);
}

template <auto Member>
void read_member(RecordReader& r, std::string_view key, Presence presence,
                 typename MemberOf<decltype(Member)>::record& record) {
    using M = typename MemberOf<decltype(Member)>::member;
    if constexpr (IsOptional<M>::value) {
        record.*Member = read_optional<M>(r, key);
    } else {
        if (presence == Presence::defaulted && !r.has(key)) return;
        record.*Member = read_required<M>(r, key);
    }
}

template <auto Member, auto Rule>
void read_member_by_rule(RecordReader& r, std::string_view key, Presence presence,
                         typename MemberOf<decltype(Member)>::record& record) {
    if (!r.has(key)) {
        if (presence == Presence::required) r.fail(missing_field_text(key));
        return;
    }
    record.*Member = Rule(r, key);
}

// Whether read_required / read_optional have a rule for the type.
template <class M>
constexpr bool readable() {
    if constexpr (IsOptional<M>::value) {
        using V = typename M::value_type;
        return !IsOptional<V>::value && readable<V>();
    } else {
        return std::is_same_v<M, std::string> || std::is_same_v<M, bool> || std::is_same_v<M, std::uint32_t> ||
               std::is_same_v<M, std::uint64_t> || std::is_same_v<M, std::int64_t> || std::is_same_v<M, u128> ||
               std::is_same_v<M, double>;
    }
}

template <auto Member>
constexpr auto member_reader() {
    using M = typename MemberOf<decltype(Member)>::member;
    using R = typename MemberOf<decltype(Member)>::record;
    if constexpr (readable<M>()) {
        return &read_member<Member>;
    } else {
        return static_cast<void (*)(RecordReader&, std::string_view, Presence, R&)>(nullptr);
    }
}

template <auto Member, auto Write>
nlohmann::ordered_json write_member_with(const typename MemberOf<decltype(Member)>::record& record) {
    return Write(record.*Member);
}

template <auto Member>
constexpr auto member_writer() {
    using M = typename MemberOf<decltype(Member)>::member;
    using R = typename MemberOf<decltype(Member)>::record;
    if constexpr (writable<M>()) {
        return &write_member<Member>;
    } else {
        return static_cast<nlohmann::ordered_json (*)(const R&)>(nullptr);
    }
}

template <auto Member, auto Reader>
void read_nested_member(RecordReader& r, std::string_view key, Presence presence,
                        typename MemberOf<decltype(Member)>::record& record) {
    using M = typename MemberOf<decltype(Member)>::member;
    if constexpr (IsOptional<M>::value) {
        record.*Member = r.optional_record(key, Reader);
    } else if constexpr (IsVector<M>::value) {
        if (presence == Presence::defaulted && !r.has(key)) return;
        record.*Member = r.records(key, Reader);
    } else {
        if (presence == Presence::defaulted && !r.has(key)) return;
        record.*Member = r.record(key, Reader);
    }
}

}  // namespace record_fields_detail

// A member whose type has a rule: text, boolean, u32 (range checked: "invalid
// value: integer `N`, expected u32"), u64, i64, u128 (written saturated at 64
// bits), f64 (non-finite written as null), optionals of those, and nested
// records written by their to_json. An optional member is always
// Presence::optional.
template <auto Member>
constexpr Field<typename record_fields_detail::MemberOf<decltype(Member)>::record> field(
    std::string_view name, Presence presence = Presence::required) {
    using M = typename record_fields_detail::MemberOf<decltype(Member)>::member;
    if constexpr (record_fields_detail::IsOptional<M>::value) presence = Presence::optional;
    return {name, presence, record_fields_detail::member_writer<Member>(),
            record_fields_detail::member_reader<Member>()};
}

// A nested record (or an optional one, or a list of them) read by its reader
// function `std::expected<T, std::string>(const nlohmann::json&)`.
template <auto Member, auto Reader>
constexpr Field<typename record_fields_detail::MemberOf<decltype(Member)>::record> nested_field(
    std::string_view name, Presence presence = Presence::required) {
    using M = typename record_fields_detail::MemberOf<decltype(Member)>::member;
    if constexpr (record_fields_detail::IsOptional<M>::value) presence = Presence::optional;
    return {name, presence, record_fields_detail::member_writer<Member>(),
            &record_fields_detail::read_nested_member<Member, Reader>};
}

// A member read by its own rule `M(RecordReader&, std::string_view key)`, called
// when the key is present ("missing field" for a required one); written as its
// type says.
template <auto Member, auto Rule>
constexpr Field<typename record_fields_detail::MemberOf<decltype(Member)>::record> field_with_rule(
    std::string_view name, Presence presence = Presence::required) {
    return {name, presence, record_fields_detail::member_writer<Member>(),
            &record_fields_detail::read_member_by_rule<Member, Rule>};
}

// A member written and read by its own rules: `nlohmann::ordered_json
// Write(const M&)`, and `M Read(RecordReader&, std::string_view key)` called
// when the key is present ("missing field" for a required one).
template <auto Member, auto Write, auto Read>
constexpr Field<typename record_fields_detail::MemberOf<decltype(Member)>::record> field_with(
    std::string_view name, Presence presence = Presence::required) {
    return {name, presence, &record_fields_detail::write_member_with<Member, Write>,
            &record_fields_detail::read_member_by_rule<Member, Read>};
}

namespace record_fields_detail {
// Held as sorted objects, so the conversion keeps byte order inside.
inline nlohmann::ordered_json write_json_value(const JsonValue& value) { return nlohmann::ordered_json(value.get()); }
inline JsonValue read_json_value(RecordReader& r, std::string_view key) { return JsonValue(*r.raw(key)); }
inline nlohmann::ordered_json write_plain_json(const nlohmann::json& value) { return nlohmann::ordered_json(value); }
inline nlohmann::json read_plain_json(RecordReader& r, std::string_view key) { return *r.raw(key); }
}  // namespace record_fields_detail

// A member held as an untyped JSON value (a JsonValue or a nlohmann::json):
// any value present is read unchanged (JSON null included) and written back
// as it is.
template <auto Member>
constexpr Field<typename record_fields_detail::MemberOf<decltype(Member)>::record> json_field(
    std::string_view name, Presence presence = Presence::required) {
    using M = typename record_fields_detail::MemberOf<decltype(Member)>::member;
    if constexpr (std::is_same_v<M, nlohmann::json>) {
        return field_with<Member, record_fields_detail::write_plain_json, record_fields_detail::read_plain_json>(
            name, presence);
    } else {
        return field_with<Member, record_fields_detail::write_json_value, record_fields_detail::read_json_value>(
            name, presence);
    }
}

// The record as an object, members in declared order (every member must have
// a written form).
template <class R>
nlohmann::ordered_json write_fields(const R& record, const RecordFields<R>& fields) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& f : fields.fields) out[std::string(f.name)] = f.write(record);
    return out;
}

// The object of the record given as an object or, when the record has an
// array form, as an array in declared order; "invalid type: ..., expected
// struct NAME" for anything else.
template <class R>
std::expected<nlohmann::json, std::string> object_of_fields(const nlohmann::json& value,
                                                            const RecordFields<R>& fields) {
    if (value.is_object() || !fields.shape.array_form) return value;
    return record_object_form(value, fields.record_name, field_names(fields), array_prefix(fields));
}

// Reads the members of an object in declared order (or, for a key_order
// record, in the object's key order unless `declared_order`); the first
// refusal wins. Every field must have a reading rule.
// GCC 12 in Release takes a string member of the record, moved into the
// answer, for uninitialised when the record is destroyed (a false positive
// of its -Wmaybe-uninitialized on moved-from strings): for this one reader.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class R>
std::expected<R, std::string> read_object_fields(const nlohmann::json& object, const RecordFields<R>& fields,
                                                 bool declared_order = false) {
    RecordReader r(object, fields.record_name);
    const bool by_key = fields.shape.key_order && !declared_order;
    // Read by key, a strict record refuses an unknown key where it stands.
    if (fields.shape.strict && !by_key) r.exact_keys(field_names(fields));
    R record{};
    const auto read = [&](const Field<R>& f) {
        if (f.read == nullptr) {
            r.fail("field `" + std::string(f.name) + "` of struct " + std::string(fields.record_name) +
                   " cannot be read");
        } else {
            f.read(r, f.name, f.presence, record);
        }
    };
    if (by_key && r.ok()) {
        for (const auto& item : object.items()) {
            if (!r.ok()) break;
            bool known = false;
            for (const auto& f : fields.fields) {
                if (f.name != item.key()) continue;
                known = true;
                read(f);
            }
            if (!known && fields.shape.strict) r.fail(unknown_field_text(item.key(), field_names(fields)));
        }
        for (const auto& f : fields.fields) {
            if (r.ok() && f.presence == Presence::required && !r.has(f.name)) r.fail(missing_field_text(f.name));
        }
        return r.finish(std::move(record));
    }
    for (const auto& f : fields.fields) {
        if (!r.ok()) break;
        read(f);
    }
    return r.finish(std::move(record));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <class R>
std::expected<R, std::string> read_fields(const nlohmann::json& value, const RecordFields<R>& fields) {
    auto object = KVH_TRY(object_of_fields(value, fields));
    return read_object_fields(object, fields, value.is_array());
}

// As read_fields, but an array form must hold every field, optional ones
// included (as null).
template <class R>
std::expected<R, std::string> read_fields_whole(const nlohmann::json& value, const RecordFields<R>& fields) {
    if (!value.is_array()) return read_fields(value, fields);
    auto object = KVH_TRY(record_object_form(value, fields.record_name, field_names(fields), fields.fields.size()));
    return read_object_fields(object, fields, /*declared_order=*/true);
}

}  // namespace korvanta::core
