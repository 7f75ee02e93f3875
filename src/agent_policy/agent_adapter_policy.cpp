#include "agent_policy/agent_adapter_policy.hpp"
