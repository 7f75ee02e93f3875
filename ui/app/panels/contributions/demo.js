// The contribution panel has no demo answers: outside the application it
// calls no command, keeps every command control disabled and says that the
// feature needs the application.
export {};
