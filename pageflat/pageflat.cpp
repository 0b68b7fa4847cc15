void program_start(){}
