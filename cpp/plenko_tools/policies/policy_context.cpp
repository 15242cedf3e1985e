/*
 * Builds and reads PolicyContext values. defaults reads the runtime-config snapshot, and
 * with_overrides and policy_context_from_values both start from it and replace only what they are
 * given. effective_policy resolves one tool's policy from the per-tool entry first, then the
 * forced kind, then the MCP prefix.
 */
#include "plenko_tools/policies/policy_context.h"

#include "plenko_tools/runtime_config.h"

namespace plenko_tools::policies {

namespace json = platform::json;

PolicyContext PolicyContext::defaults() {
  runtime_config::RuntimeConfig cfg = runtime_config::snapshot();
  PolicyContext ctx;
  // An unparsable configured name falls back to prune_optional for system tools and prune_all for
  // MCP tools.
  ctx.system_policy = parse_tool_policy(cfg.default_system_policy).value_or(ToolPolicy::prune_optional);
  ctx.mcp_policy = parse_tool_policy(cfg.default_mcp_policy).value_or(ToolPolicy::prune_all);
  return ctx;
}

PolicyContext PolicyContext::with_overrides(std::optional<ToolPolicy> system_policy,
                                            std::optional<ToolPolicy> mcp_policy, PerToolPolicies per_tool) {
  PolicyContext ctx = defaults();
  if (system_policy) ctx.system_policy = *system_policy;
  if (mcp_policy) ctx.mcp_policy = *mcp_policy;
  ctx.per_tool = std::move(per_tool);
  return ctx;
}

ToolPolicy effective_policy(const PolicyContext& ctx, std::string_view tool_id) {
  // Skips the lookup when there are no per-tool entries; the transparent hash lets find take the
  // string_view without building a string.
  if (!ctx.per_tool.empty()) {
    if (auto it = ctx.per_tool.find(tool_id); it != ctx.per_tool.end()) return it->second;
  }
  // A set kind overrides the prefix: with kind mcp, an id without "mcp__" still gets mcp_policy.
  if (ctx.tool_kind) return *ctx.tool_kind == ToolKind::mcp ? ctx.mcp_policy : ctx.system_policy;
  return has_mcp_prefix(tool_id) ? ctx.mcp_policy : ctx.system_policy;
}

namespace {

// A member that is missing, not a string or not a known name gives nullopt, so the caller keeps
// its default.
std::optional<ToolPolicy> policy_member(const json::Object& block, std::string_view key) {
  const json::Value* v = block.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return parse_tool_policy(v->as_string());
}

}  // namespace

PolicyContext policy_context_from_values(const json::Value& config) {
  PolicyContext ctx = PolicyContext::defaults();
  const json::Object* block = config.if_object();
  // Walks pruning, then tools, then policy. Any missing or non-object level returns the defaults;
  // for example {"pruning":{"tools":5}} gives the default context.
  for (std::string_view level : {"pruning", "tools", "policy"}) {
    if (block == nullptr) return ctx;
    const json::Value* next = block->find(level);
    block = next ? next->if_object() : nullptr;
  }
  if (block == nullptr) return ctx;
  if (auto p = policy_member(*block, "system_tool")) ctx.system_policy = *p;
  if (auto p = policy_member(*block, "mcp_tool")) ctx.mcp_policy = *p;
  if (const json::Value* per_tool = block->find("per_tool"); per_tool && per_tool->is_object()) {
    for (const auto& [tool_id, name] : per_tool->as_object()) {
      if (!name.is_string()) continue;
      // A later entry for the same id replaces an earlier one; non-string or unknown names are
      // skipped and the other entries are kept.
      if (auto p = parse_tool_policy(name.as_string())) ctx.per_tool.insert_or_assign(tool_id, *p);
    }
  }
  return ctx;
}

}  // namespace plenko_tools::policies
