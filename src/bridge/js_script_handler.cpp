/*
 * Joins statements into one script, placing each later statement in the finally block of the one
 * before.
 */
#include "bridge/js_script_handler.h"

namespace atelier {

std::string scriptOfStatements(const std::vector<std::string>& statements) {
  if (statements.empty()) return {};
  // Nested from the last: try{a}finally{try{b}finally{c}}.
  std::string script = statements.back();
  // For a, b, c: first c, then try{b}finally{c}, then try{a}finally{try{b}finally{c}}.
  for (auto it = statements.rbegin() + 1; it != statements.rend(); ++it) {
    script = "try{" + *it + "}finally{" + script + "}";
  }
  return script;
}

}  // namespace atelier
