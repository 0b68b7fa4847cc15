// Gives program_start an empty body, so calling it does nothing.
void program_start(){}
