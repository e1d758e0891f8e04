// The customer engine's reception personas: the four defaults and their
// seeding into `customer_personas`. Nothing in the application edits or
// deletes a persona; seeding puts back a default whose row is missing and
// leaves every stored row as it is.
//
// Stateless; runs on the caller's connection. Seeding from two connections
// at once is safe: the second insert of an id is ignored.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::customer {

// One row of `customer_personas`.
struct CustomerPersona {
  std::string id;
  std::string name;
  std::string description;
  std::string tone;
  std::vector<std::string> rules;
  bool enabled = true;

  friend bool operator==(const CustomerPersona&, const CustomerPersona&) = default;
};

// friendly, sales, professional and after_sales, each enabled with two rules.
const std::vector<CustomerPersona>& default_customer_personas();

// Inserts every default persona whose id is not stored yet; the first
// failing insert ends the seeding with the database's text.
Status seed_default_personas(db::DbConnection& connection);

}  // namespace lumora::customer
