// The TrialWorks panel has no demo answers: outside the application it calls
// no command, keeps its command buttons disabled and says that the compiler
// and the vault need the application.
export {};
