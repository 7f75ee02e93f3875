#pragma once
// The agent adapter policy catalogue.
namespace korvanta::agent_policy {}
