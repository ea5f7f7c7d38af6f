// The failures of the agent's database, shared by every connection to it
// (the Store, the conversation ledger, the price table).
#pragma once

#include <stdexcept>

namespace tavrolin::records {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The database cannot take the operation now (locked by another program, a
// full disk, an I/O error, a read-only or broken file); the same operation
// may succeed later. Other StoreErrors are refusals of the operation itself
// (a constraint, a value that does not parse).
class StoreUnavailableError : public StoreError {
 public:
  using StoreError::StoreError;
};

}  // namespace tavrolin::records
