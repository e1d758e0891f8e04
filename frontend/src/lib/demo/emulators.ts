// The browser demo's two emulators and the demo billing record: the module
// that lib/ipc loads, as a script of its own, on the first call made without
// the program's bridge.
export { emulateCommand, unknownCommandText } from "./app-emulator";
export { emulateOperationsCommand, unknownOperationsCommandText } from "./operations-emulator";
export { demoAiBilling } from "./billing";
