// TolvexQuenta_DataSvc.DLL holds only DataSvc's message table; it is read as data, never run.
