// The evidence ledger has no demo answers: outside the application it calls
// no command, keeps every command button disabled and says that the ledger
// needs the application.
export {};
