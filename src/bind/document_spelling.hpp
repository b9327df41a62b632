// The near-spelling test of stored documents: a key a reader reads, absent while a key spelt near it is
// present, is the writer's slip, refused rather than read as a document without that part. The document
// validator (bind/document_validator.cpp) and the readers that list the keys they read share it.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <vector>

namespace orvik::bind {

namespace py = pybind11;

// Whether two keys are near in spelling: a slip of one or two letters (an edit distance, a swap of
// neighbours counting once, of 1 or 2, and at most a third of the longer key's length). So "constriants",
// "distrbution", "range" and "source_colum" are near the keys they miss, while keys of other words that a
// writer may add beside them ("count_actual" beside "count", "max" beside "min") are not. Keys that differ
// only in letter case or in spaces around them ("Id" and "id", "lower " and "lower") are near whatever
// their length.
bool near_spelling(py::handle a, py::handle b);

// A stored document that a reader reads the keys `read` of (the rule set's top level, a rule's envelope
// or its content) is refused when one of them is absent while a key the reader does not read, spelt near
// it, is present: the reader would otherwise load the document without that key's part. Raises
// ValueError naming both keys, `owner` and the fix:
//   ValueError: The value spread rule '9c1e...' (value_spread_rule) has no content key "distribution" but
//   has "distrbution": correct the key's spelling.
// `what` names the keys ("key", "content key"). A key the reader reads is never a candidate, nor one that
// is no text; a mapping whose keys cannot be listed (an object with `get` only) is not looked at.
// `owner` is made only when a key is refused, so a reader of many documents pays nothing for its text.
// `where`, when given, places the mapping inside its document (" in content.distribution") after the key.
void refuse_near_spellings(py::handle mapping, const std::vector<const char*>& read,
                           const std::function<std::string()>& owner, const char* what,
                           const std::function<std::string()>& where = nullptr);
inline void refuse_near_spellings(py::handle mapping, const std::vector<const char*>& read,
                                  const std::string& owner, const char* what) {
  refuse_near_spellings(mapping, read, [&] { return owner; }, what);
}

}  // namespace orvik::bind
