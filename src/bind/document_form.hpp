// The declared form of every stored document: the constraints document, a column's statistics, the
// serialised rules of both packages and the parts they hold (bucket counts, bands, rare-pair entries,
// distribution descriptors). A form is data (bind/document_forms.cpp): for each key that anything reads,
// its type, the values it may hold, whether it may be null and the form of what it holds. One validator
// (bind/document_validator.cpp) holds a whole document to its form before a reader sets anything; the
// near-spelling test and the error texts read the same form, so a new key is a new line there, never a
// new check in a reader.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace orvik::bind::document {

namespace py = pybind11;

enum class Type : unsigned char {
  kAny,     // kept as stored, None included: nothing checks it
  kText,    // a str
  kTruth,   // a bool
  kCount,   // a finite whole number, at least 0; never a truth value nor text
  kLimit,   // a finite real number; never NaN, never infinite, never a truth value nor text
  kEdge,    // a kLimit, or the text of one (JSON writes a mapping's keys as texts)
  kScalar,  // a category value: text, whole or real number (not NaN) or truth value
  kMember,  // a text that is one of `members`
  kRecord,  // a mapping whose keys are `fields`; other keys are kept and not read
  kMap,     // a mapping from keys of form `keys` to values of form `items`
  kList,    // a list (or tuple) of values of form `items`
  kRule,    // a serialised rule of the set: its "name", one of `members`, picks the rule form it is held to
  kSwitch,  // a setting read by its truth value: what a switch argument takes (is_truth_value), never a
            // text but `members`
  // anything Python can call
  kCallable,
  kValue,  // any value but None
  kTrue,   // any value that is true in a truth test
  // A distribution descriptor: held to the form that the distribution utilities in place
  // (service.core.constraints.util) declare as DESCRIPTOR_FORM, or to `items` when they declare none.
  kDescriptor,
};

struct Form;

// The error a refusal raises where a form declares it: the one its readers have always raised for that
// value, which callers catch, in place of the validator's own (TypeError for a value of the wrong type,
// ValueError for a missing key). The text is the validator's either way.
enum class Raises : unsigned char { kOwn, kAttributeError, kKeyError, kTypeError };

// The Python error of `raises`, or `own` for kOwn.
PyObject* error_of(Raises raises, PyObject* own);

// One key of a record. An absent key reads as None; `required` refuses its absence instead (a key the
// reader cannot do without). A stored None is refused unless `nullable`; the readers read a nullable
// key's None as they read its absence, so what they write back of it loads again.
struct Field {
  const char* key;
  const Form* form;
  bool nullable = false;
  bool required = false;
  // The error of a `required` key's absence.
  Raises absent = Raises::kOwn;
};

// A relation between the values of a record's keys, checked once each key holds its own form.
struct Relation {
  enum class Kind : unsigned char {
    kNotAbove,         // the value of `a` is at most that of `b` (both present)
    kLearntColumns,    // a record whose "content" is a non-empty mapping holds `n` names under "columns"
    kContentColumn,    // content[`a`], when present, equals columns[`n`]
    kUnique,           // the records of the list under `a` hold different values under `b`
    kDistinctNumbers,  // the keys of the mapping under `a` are distinct as numbers ("10", "10.0")
    // A learnt continuous column (its "dtype", or every column when `a` is null, is
    // "numeric_continuous" and its "skip_learning" is not true) holds "percentiles": its writer writes
    // them.
    kLearntStatistics,
  };
  Kind kind;
  const char* a = nullptr;
  const char* b = nullptr;
  std::size_t n = 0;
  // What the relation asks for, in words, ending an error text: "each rule of a set has an id of its own".
  const char* words = "";
};

struct Form {
  Type type;
  // What the form takes, in words, ending an error text: "a row count is a whole number of at least 0".
  const char* expects;
  // Added to `expects` when a value of the wrong type is refused: ", never its text".
  const char* not_type = "";
  std::span<const char* const> members = {};  // kMember, kRule
  std::span<const Field> fields = {};         // kRecord
  std::span<const Relation> relations = {};   // kRecord
  const Form* keys = nullptr;                 // kMap
  const Form* items = nullptr;                // kMap values, kList elements, kDescriptor without a form
  bool items_nullable = false;                // kList: an element may be None
  // kList: the lengths it may have (any when empty).
  std::span<const std::size_t> lengths = {};
  // kList: the key under which an element holds its own name, and what the element is called. A refusal
  // within an element whose name is a text names it beside its index, so that a person editing a long
  // list need not count: columns[1] (column 'bill_length_mm').count.
  const char* label_key = nullptr;
  const char* label_word = nullptr;
  // kRecord: a key spelt near an absent field, or a field's key held one level above or below its place,
  // is refused. Off for a mapping that a program writes with keys of its own, such as a token's claims,
  // where a near key is another key and no slip, and the same key may stand at two levels.
  bool near_spellings = true;
  // The error of a value of the wrong type (None where the form takes none included): a reader that
  // looks a record's keys up with `get` has always met a value that is no mapping with AttributeError.
  Raises wrong_type = Raises::kOwn;
};

// ---- The forms ------------------------------------------------------------------------------------

// The constraints document of the batch rule set (its "version" is tested before the form).
const Form& rule_set_form();

// A column object as DataColumn.from_json reads it; `continuous` for a column of dtype
// "numeric_continuous", whose learnt statistics its writer needs.
const Form& column_form(bool continuous);

// The "version" of the constraints document alone: held to its form before its value is tested.
const Form& rule_set_version_form();

// The serialised rule of the kind `name_value` ("value_band_rule", ... "value_spread_rule") as that
// kind's reader reads it; null for a name that is no such kind.
const Form* rule_form(std::string_view name_value);

// The serialised rule as the bases read it: any "name", the envelope keys, any content mapping.
const Form& envelope_form();

// The form of a distribution descriptor that the distribution utilities in place
// (service.core.constraints.util, as sys.modules holds it) declare as DESCRIPTOR_FORM, made once for
// each declaration; null when they declare none. A declaration the form cannot be made from raises
// TypeError naming it. The declaration is a mapping:
//   {"expects": words ending an error text,
//    "keys": {key: {"type": "any" | "text" | "truth" | "count" | "number" | "numbers",
//                   "nullable": bool, "required": bool}},
//    "not_above": [[key, key], ...]}
// ("number": a finite number; "numbers": a list of them).
const Form* utilities_descriptor_form();

// ---- Holding a document to its form ---------------------------------------------------------------

// Who holds the document, as error texts name it ("value band rule 'vb' (value_band_rule)"), made only
// when a value is refused.
using Owner = std::function<std::string()>;

// Holds `value` to `form`, raising on the first value that breaks it, before anything is set:
// - TypeError for a value of the wrong type (None where the form takes none included), or the form's
//   `wrong_type`;
// - ValueError for a value outside the values the form allows, a broken relation, a required key that is
//   absent (or the field's `absent`), or a key spelt near a key the form reads while that key is absent (a
//   slip of one or two letters, or of letter case or surrounding spaces).
// A whole document may be any object with `get` (the bases' readers take one), but never a pandas frame
// or series, whose `get` reads a column: it is refused as a value of the wrong type.
// Every text names the owner, the path of the value (constraints[3].content.ranges["10.0"], with the
// name of an element whose list form names its elements: columns[1] (column 'x').count), what it found
// and what the form expects. The rule set's rules are each held to the form of their "name", and
// named by their own id and name. `fix` ends every text: a caller's settings are no stored document.
void validate(py::handle value, const Form& form, const Owner& owner,
              const char* fix = "Correct the stored document.");

// While it lives, `document` counts as held to its form: validate() of it passes at once. A reader that
// has held a whole document to its form (which holds each part to at least what the part's own reader
// asks) hands the parts to their readers under one of these, so each part is walked once.
class HeldToForm {
 public:
  explicit HeldToForm(py::handle document);
  ~HeldToForm();
  HeldToForm(const HeldToForm&) = delete;
  HeldToForm& operator=(const HeldToForm&) = delete;

  // Whether a live HeldToForm holds `document`.
  static bool holds(py::handle document);
};

}  // namespace orvik::bind::document
