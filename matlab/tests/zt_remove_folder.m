function zt_remove_folder(folder)
% ZT_REMOVE_FOLDER  Removes a test's temporary folder and all it holds.
if exist(folder, 'dir')
  if exist('confirm_recursive_rmdir', 'builtin') || exist('confirm_recursive_rmdir', 'file')
    confirm_recursive_rmdir(false, 'local');
  end
  rmdir(folder, 's');
end
end
