// The browser demo's two emulators and the demo billing record.
export { emulateCommand, unknownCommandText } from "./app-emulator";
export { emulateOperationsCommand, unknownOperationsCommandText } from "./operations-emulator";
export { demoAiBilling } from "./billing";
