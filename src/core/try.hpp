#pragma once
// KVH_TRY(expr): the value of a std::expected expression, or return its error
// from the enclosing function (a GCC statement expression; void for expected<void>).
// The expression is bound, not copied: the value of an lvalue is copied out
// of it (the lvalue keeps it), that of a temporary or of std::move(x) moved.
#include <expected>
#include <string>
#include <utility>

#define KVH_TRY(...)                                                                      \
    __extension__({                                                                       \
        auto&& kvh_try_result_ = (__VA_ARGS__);                                           \
        using kvh_try_type_ = decltype(kvh_try_result_);                                  \
        if (!kvh_try_result_) [[unlikely]]                                                \
            return std::unexpected(std::forward<kvh_try_type_>(kvh_try_result_).error()); \
        *std::forward<kvh_try_type_>(kvh_try_result_);                                    \
    })

// KVH_TRY_PREFIXED(prefix, expr): as KVH_TRY, for an error that is or gives a
// std::string, which is passed on after `prefix` ("Contexte: " + error).
#define KVH_TRY_PREFIXED(prefix, ...)                                                                           \
    __extension__({                                                                                             \
        auto&& kvh_try_result_ = (__VA_ARGS__);                                                                 \
        using kvh_try_type_ = decltype(kvh_try_result_);                                                        \
        if (!kvh_try_result_) [[unlikely]]                                                                      \
            return std::unexpected(std::string(prefix) +                                                        \
                                   std::string(std::forward<kvh_try_type_>(kvh_try_result_).error()));         \
        *std::forward<kvh_try_type_>(kvh_try_result_);                                                          \
    })
