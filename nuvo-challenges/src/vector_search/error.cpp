/*
 * Follows the chain of causes behind an error through each link's own ops table until a null
 * source, giving it as one string or as a list.
 */
#include "nuvo_challenges/vector_search/error.hpp"

namespace nuvo_challenges::vector_search {
namespace {

std::string_view message_of(const nuvo_error* e) {
  std::size_t length = 0;
  const char* text = e->ops->message(e, &length);
  return {text, length};
}

}  // namespace

std::string error_text(const Error& error) {
  std::string out(error.message());
  for (const nuvo_error* e = error.source(); e != nullptr; e = e->ops->source(e)) {
    out += ": ";
    out += message_of(e);
  }
  return out;
}

std::vector<std::string> error_causes(const Error& error) {
  std::vector<std::string> out;
  for (const nuvo_error* e = error.source(); e != nullptr; e = e->ops->source(e)) {
    // Each message is copied into its own string, so the list can outlive the error.
    out.emplace_back(message_of(e));
  }
  return out;
}

}  // namespace nuvo_challenges::vector_search
