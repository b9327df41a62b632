// Numbering of the distinct objects of a column by their addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvik::common {

// Slots of a strided column of object addresses: `slot[i]` numbers the distinct address of row i in the
// order of first appearance, and `first_rows` gives the row where each slot first appears. A payload
// column usually repeats a few objects, so the cells' values then need to be read once per distinct
// object, not once per row. Only the addresses are read, so this may run while the objects are not to be
// touched.
void address_slots(const char* data, std::ptrdiff_t stride, std::size_t size, std::int32_t* slot,
                   std::vector<std::size_t>& first_rows);

// As address_slots, with one byte per row while the column holds at most 256 distinct addresses, as
// category columns do: a quarter of the memory to write and read back. False when a 257th distinct
// address turns up; `slot` and `first_rows` are then incomplete.
bool small_address_slots(const char* data, std::ptrdiff_t stride, std::size_t size, std::uint8_t* slot,
                         std::vector<std::size_t>& first_rows);

// Replaces every slot number in `ids` by the id of its slot.
void slots_to_ids(const std::vector<std::int32_t>& slot_ids, std::int32_t* ids, std::size_t rows);

}  // namespace orvik::common
