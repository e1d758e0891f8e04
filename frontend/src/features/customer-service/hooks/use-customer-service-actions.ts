// The actions of the customer-service view and the overview, built once for
// the shell's command runner and the shell's state they change.
import { useMemo } from "react";
import {
  createCustomerServiceActions,
  type CustomerServiceActions,
  type CustomerServiceDeps,
} from "../api/customer-service-commands";

export function useCustomerServiceActions(deps: CustomerServiceDeps): CustomerServiceActions {
  return useMemo(() => createCustomerServiceActions(deps), [deps]);
}
