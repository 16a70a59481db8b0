// A language file carries texts only.
