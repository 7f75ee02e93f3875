#include "agent_bench/trialworks_vault.hpp"

#include <nlohmann/json.hpp>

namespace korvanta::agent_bench {

std::expected<SealHiddenSuiteRequest, std::string> read_seal_hidden_suite_request(const nlohmann::json& value) { return std::unexpected(std::string("todo")); }
std::expected<nlohmann::json, std::string> seal_hidden_suite(std::span<const std::uint8_t> random_bytes,
                                                             std::uint64_t seed_count, std::uint64_t created_at_ms) { return std::unexpected(std::string("todo")); }
std::string hidden_suite_identity(std::string_view seal_nonce_hex, std::span<const std::uint64_t> hidden_seeds,
                                  std::span<const std::string_view> private_checks) { return {}; }
std::expected<nlohmann::json, std::string> seal_hidden_suite_integrity(nlohmann::json document) { return std::unexpected(std::string("todo")); }
std::expected<std::string, std::string> check_hidden_suite_integrity(const nlohmann::json& document,
                                                                     std::string_view label) { return std::unexpected(std::string("todo")); }
std::expected<void, std::string> check_hidden_suite_document(const nlohmann::json& suite) { return std::unexpected(std::string("todo")); }
std::expected<nlohmann::json, std::string> build_hidden_suite_receipt(const nlohmann::json& suite) { return std::unexpected(std::string("todo")); }
std::expected<void, std::string> validate_hidden_suite_receipt(const nlohmann::json& receipt) { return std::unexpected(std::string("todo")); }
nlohmann::json build_hidden_suite_status(const std::optional<nlohmann::json>& receipt) { return {}; }
const VaultFileOps& system_vault_file_ops() { static const VaultFileOps ops{}; return ops; }
std::expected<std::filesystem::path, std::string> hidden_suite_path(const std::filesystem::path& data_dir) { return std::unexpected(std::string("todo")); }
std::expected<void, std::string> write_hidden_suite_file(const std::filesystem::path& file, const nlohmann::json& suite,
                                                         const VaultFileOps& ops) { return std::unexpected(std::string("todo")); }
std::expected<nlohmann::json, std::string> read_hidden_suite_file(const std::filesystem::path& file) { return std::unexpected(std::string("todo")); }
std::expected<std::optional<nlohmann::json>, std::string> load_hidden_suite_file(
    const std::filesystem::path& file, const VaultFileOps& ops) { return std::unexpected(std::string("todo")); }
std::expected<std::optional<nlohmann::json>, std::string> load_hidden_suite_receipt(
    const std::filesystem::path& data_dir) { return std::unexpected(std::string("todo")); }
std::expected<std::optional<HiddenSuiteMaterial>, std::string> load_hidden_suite_material(
    const std::filesystem::path& data_dir) { return std::unexpected(std::string("todo")); }
std::expected<nlohmann::json, std::string> seal_hidden_suite_vault(const std::filesystem::path& data_dir,
                                                                   const SealHiddenSuiteRequest& request,
                                                                   const VaultFileOps& ops) { return std::unexpected(std::string("todo")); }
std::expected<nlohmann::json, std::string> hidden_suite_vault_status(const std::filesystem::path& data_dir) { return std::unexpected(std::string("todo")); }
std::expected<nlohmann::json, std::string> clear_hidden_suite_vault(const std::filesystem::path& data_dir,
                                                                    const VaultFileOps& ops) { return std::unexpected(std::string("todo")); }
std::expected<nlohmann::json, std::string> seal_trialworks_hidden_suite(const SealHiddenSuiteRequest& request) { return std::unexpected(std::string("todo")); }
std::expected<nlohmann::json, std::string> get_trialworks_hidden_suite_status() { return std::unexpected(std::string("todo")); }
std::expected<nlohmann::json, std::string> clear_trialworks_hidden_suite() { return std::unexpected(std::string("todo")); }

}  // namespace korvanta::agent_bench
