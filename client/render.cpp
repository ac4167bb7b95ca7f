#include "varnock/render.h"

#include <type_traits>

#include "client/json_escape.h"

namespace varnock {
namespace {

void AppendValue(std::string& out, bool value) {
  out += value ? "true" : "false";
}
void AppendValue(std::string& out, const std::string& value) {
  AppendJsonString(out, value);
}
void AppendValue(std::string& out, std::uint64_t value) {
  out += std::to_string(value);
}
void AppendValue(std::string& out, std::int64_t value) {
  out += std::to_string(value);
}

template <class R>
std::string Render(const R& record) {
  std::string out = "{\n";
  const auto& fields = RecordTraits<R>::kFields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out += "  ";
    AppendJsonString(out, fields[i].key);
    out += ": ";
    std::visit([&](auto member) { AppendValue(out, record.*member); },
               fields[i].member);
    out += i + 1 < fields.size() ? ",\n" : "\n";
  }
  out += '}';
  return out;
}

}  // namespace

std::string RenderIndented(const Status& record) { return Render(record); }
std::string RenderIndented(const DomainResult& record) {
  return Render(record);
}

}  // namespace varnock
